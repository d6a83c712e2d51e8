#pragma once

// A collection definition as PocketBase binds and checks it before saving: the members a create
// or update body sets, and the validation of type, name, field list and index list. Nothing
// here reads the database; what the checks must know of it comes in as `Existing`, so that the
// store only has to gather it.

#include <boost/json/object.hpp>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "devstack/pocketbase_fields.hpp"
#include "devstack/pocketbase_wire.hpp"

namespace devstack::pb {

// What the database holds that a definition is checked against.
struct Existing {
  // Every stored definition, the one being updated included.
  std::vector<boost::json::object> collections;
  // Tables and views of the database that hold no collection ("_collections" among them).
  std::vector<std::string> tables;
};

// The definition a create body asks for, in PocketBase's member order: name, type, fields and
// indexes bound as PocketBase binds them, an empty "id" for the store to fill in, all rules
// null, both dates `now`. Unexpected: the 400 answer to a body that cannot be bound or that sets
// a rule.
[[nodiscard]] std::expected<boost::json::object, Reply> bind_new_collection(const Body& body,
                                                                            std::string_view now);

// `original` with the members an update body sends in place of its own. Unexpected: as above.
[[nodiscard]] std::expected<boost::json::object, Reply> bind_collection_update(
    const boost::json::object& original, const Body& body);

// The validation entries of a definition about to be saved, by member, each the first problem
// PocketBase reports for it. `original` is the stored definition for an update, else nullptr.
[[nodiscard]] Errors check_collection(const boost::json::object& collection,
                                      const boost::json::object* original,
                                      const Existing& existing);

// Writes the definition's index texts in the stored form: an index naming another table is
// rewritten to name this collection, any other text is kept as it was sent.
void retarget_indexes(boost::json::object& collection);

}  // namespace devstack::pb
