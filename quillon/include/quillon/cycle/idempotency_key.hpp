#pragma once

// The Idempotency-Key of a runner request: a random UUID (version 4) that names one post, so that
// a runner can tell the repeat of a post that got no answer from a new post of the same PDA.

#include <string>

namespace quillon {

// A new key, as lower-case UUID text ("xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx"), from the kernel's
// random source. A kernel that cannot give random bytes ends the process (a faulty environment).
[[nodiscard]] std::string new_idempotency_key();

// The header's value for `key`: a Structured Field string, the key in double quotes.
[[nodiscard]] std::string idempotency_key_header(const std::string& key);

}  // namespace quillon
