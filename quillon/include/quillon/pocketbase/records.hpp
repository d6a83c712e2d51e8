#pragma once

// Post records: one PocketBase record per PDA holding when the PDA was last posted to the sweep
// runner. The cycle reads the record before deciding whether a PDA is due and writes it after
// the post.

#include "quillon/cycle/posts.hpp"

namespace quillon::pocketbase {

// A record as the cycle knows it: the store's "id", and its "last_posted_unix" when that is a
// JSON integer within the signed 64-bit range (a fraction or an exponent counts as not an
// integer). The store reads its answers into it (src/pocketbase/records.cpp).
using PostRecord = quillon::PostRecord;
using PostRecords = quillon::PostRecords;

}  // namespace quillon::pocketbase
