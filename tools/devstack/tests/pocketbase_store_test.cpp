// The PocketBase stand-in's store: the checks it makes before it touches SQLite, and SQLite's
// own text in the failures it answers.

#include "devstack/pocketbase_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "devstack/pocketbase.hpp"
#include "devstack/pocketbase_collection.hpp"
#include "devstack/pocketbase_fields.hpp"
#include "devstack/pocketbase_wire.hpp"

namespace devstack::pb {
namespace {

using Object = boost::json::object;
using ::testing::ElementsAre;

// One fixed time for each definition bound here, so no expectation depends on the clock.
constexpr std::string_view kNow = "2025-01-01 10:00:00.000Z";

// A stored definition, made from a create body the way the store makes one.
Object stored(std::string_view body, std::string_view id) {
  auto collection = bind_new_collection(boost::json::parse(body), kNow);
  // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
  // return one. A body that doesn't bind is reported with its text, and the empty object returned
  // below keeps the result from being dereferenced.
  EXPECT_TRUE(collection) << body;
  if (!collection) return {};
  (*collection)["id"] = id;
  retarget_indexes(*collection);
  return *collection;
}

// The codes of validation entries as "member.path=code", in member order.
void collect_codes(const boost::json::value& entry, const std::string& path,
                   std::vector<std::string>& out) {
  const Object& object = entry.as_object();
  // An object with a "code" member is a leaf and ends the descent; any other object is a level
  // whose keys extend the path. So an entry "fields" holding {"2":{"name":{"code":"c"}}} yields
  // "fields.2.name=c".
  if (const auto* code = object.if_contains("code")) {
    out.push_back(path + "=" + std::string(code->as_string()));
    return;
  }
  for (const auto& member : object)
    collect_codes(member.value(), path + "." + std::string(member.key()), out);
}

// Joins the codes with single spaces into one string that a case can state literally. No errors
// give an empty string, which is how the tables below spell an accepted definition.
std::string codes(const Errors& errors) {
  std::vector<std::string> found;
  for (const auto& [member, entry] : errors)
    collect_codes(entry, member, found);
  std::string joined;
  for (const std::string& code : found)
    joined += (joined.empty() ? "" : " ") + code;
  return joined;
}

// The text PocketBase would send for an error answer.
std::string error_text(int status, std::string_view message, std::string_view data = "{}") {
  // Both arguments are spliced in as they are, so a message that needs JSON escapes must arrive
  // already escaped. The result is compared with whole bodies, so member order, the missing spaces
  // and the final newline all count.
  return R"({"data":)" + std::string(data) + R"(,"message":")" + std::string(message) +
         R"(","status":)" + std::to_string(status) + "}\n";
}

TEST(CheckCollection, JudgesANewDefinitionByWhatIsStoredWithoutADatabase) {
  // One collection and two bare tables are enough to tell the sources of a name conflict apart:
  // "DEPOSITS" and "pbc_100" hit the collection's name and id, and "_PARAMS" hits a table.
  // "_superusers" is in neither list, yet is expected to count as taken.
  const Existing existing{
      .collections = {stored(R"j({"name":"deposits","fields":[{"name":"pda","type":"text"}],
                                 "indexes":["CREATE UNIQUE INDEX idx_pda ON deposits (pda)"]})j",
                             "pbc_100")},
      .tables = {"_collections", "_params"}};
  struct Case {
    std::string body;
    std::string expected;
  };
  const std::string e_acute = "\xC3\xA9";
  std::string e_acutes;
  for (int i = 0; i < 128; ++i)
    e_acutes += e_acute;
  // Field positions are those of the stored list, where the primary key the body left out stands
  // first. A body with fields a and A is stored as id, a, A, so the duplicate is reported at 2,
  // not 1. Index positions are those of the body. Index names are compared without regard to case,
  // also with indexes of other collections, while two definitions count as equal despite a
  // different index name, backquotes around the column or the case of the collation.
  const Case cases[] = {
      {R"({"name":"deposits_v2"})", ""},
      {R"({"name":""})", "name=validation_required"},
      {R"({"name":")" + std::string(256, 'a') + R"("})", "name=validation_length_out_of_range"},
      // 256 bytes but 128 characters: within the length, so the format is what fails.
      {R"({"name":")" + e_acutes + R"("})", "name=validation_match_invalid"},
      {R"({"name":"a_VIA_b"})", "name=validation_found_via"},
      {R"({"name":"deposit-state"})", "name=validation_match_invalid"},
      {R"({"name":"DEPOSITS"})", "name=validation_collection_name_exists"},
      {R"({"name":"pbc_100"})", "name=validation_collection_name_exists"},
      {R"({"name":"_superusers"})", "name=validation_collection_name_exists"},
      {R"({"name":"_PARAMS"})", "name=validation_collection_name_invalid"},
      {R"({"name":"x","type":"view"})", "type=validation_in_invalid"},
      {R"({"name":"x","fields":[{"name":"a","type":"text"},{"name":"A","type":"number"}]})",
       "fields.2.name=validation_duplicated_field_name"},
      {R"({"name":"x","fields":[{"name":"id","type":"number"}]})",
       "fields=validation_missing_primary_key"},
      {R"({"name":"x","fields":[{"name":"expand","type":"text"},{"name":"b c","type":"text"}]})",
       "fields.1.name=validation_not_in_invalid fields.2.name=validation_match_invalid"},
      {R"j({"name":"x","fields":[{"name":"pda","type":"text"}],
           "indexes":["CREATE INDEX IDX_PDA ON x (pda)"]})j",
       "indexes.0=validation_existing_index_name"},
      {R"j({"name":"x","fields":[{"name":"pda","type":"text"}],
           "indexes":["CREATE INDEX a ON x (pda)","CREATE INDEX A ON x (pda)"]})j",
       "indexes.1=validation_duplicated_index_name"},
      {R"j({"name":"x","fields":[{"name":"pda","type":"text"}],
           "indexes":["CREATE INDEX a ON x (pda)","CREATE INDEX b ON x (`pda`)"]})j",
       "indexes.1=validation_duplicated_index_definition"},
      {R"j({"name":"x","fields":[{"name":"pda","type":"text"}],
           "indexes":["CREATE INDEX a ON x (pda COLLATE nocase)",
                      "CREATE INDEX b ON x (pda COLLATE NOCASE)"]})j",
       "indexes.1=validation_duplicated_index_definition"},
      {R"j({"name":"x","indexes":["CREATE INDEX a ON x (lower(pda))"]})j",
       "indexes.0=validation_invalid_index_expression"},
  };
  for (const Case& c : cases) {
    // The id differs from the existing "pbc_100", and the null original marks the definition as a
    // new one rather than an update.
    EXPECT_EQ(codes(check_collection(stored(c.body, "pbc_200"), nullptr, existing)), c.expected)
        << c.body;
  }
}

TEST(CheckCollection, JudgesAnUpdateAgainstTheStoredDefinition) {
  const Object original = stored(R"j({"name":"deposits","fields":[{"name":"pda","type":"text"}],
                 "indexes":["CREATE UNIQUE INDEX idx_pda ON deposits (pda)"]})j",
                                 "pbc_100");
  // The definition being updated is itself among the existing ones, as it would be in the store,
  // so the check has to leave it out when it looks for conflicts.
  const Existing existing{.collections = {original}, .tables = {"_collections"}};
  // Position 0 is the added primary key, so "pda" is at 1. Its id is read back because the type
  // change case must name the same field by id: with that id, a field of type number is a change
  // to "pda" and not a new field.
  const std::string pda_id(original.at("fields").as_array()[1].as_object().at("id").as_string());
  struct Case {
    std::string body;
    std::string expected;
  };
  const Case cases[] = {
      // Its own name in another case, and its own index, are no conflict.
      {R"({"name":"Deposits"})", ""},
      {R"({"name":"pbc_100"})", "name=validation_collection_name_id_duplicate"},
      {R"({"type":"view"})", "type=validation_collection_type_change"},
      {R"({"fields":[{"id":")" + pda_id + R"(","name":"pda","type":"number"}]})",
       "fields.1=validation_field_type_change"},
      // A list without a field named "id" gets the primary key back, and its id is then taken.
      {R"({"fields":[{"id":"text3208210256","name":"key","type":"text","primaryKey":true}]})",
       "fields.1.id=validation_duplicated_field_id"},
  };
  for (const Case& c : cases) {
    auto updated = bind_collection_update(original, boost::json::parse(c.body));
    // The result is dereferenced on the next line, so a body that doesn't bind has to end the test
    // here.
    ASSERT_TRUE(updated) << c.body;
    EXPECT_EQ(codes(check_collection(*updated, &original, existing)), c.expected) << c.body;
  }
}

TEST(Utf8Length, CountsCharactersAndEachByteOfAnIllFormedSequence) {
  struct Case {
    std::string_view text;
    std::size_t characters;
  };
  // A well-formed sequence counts once whatever its length: the three bytes of the euro sign and
  // the four of the emoji make 2. The last case has the shape of a three-byte sequence but encodes
  // the surrogate U+D800, which UTF-8 doesn't allow, so its bytes count one by one.
  const Case cases[] = {
      {"", 0},
      {"pda", 3},
      {"caf\xC3\xA9", 4},
      {"\xE2\x82\xAC\xF0\x9F\x98\x80", 2},
      {"\xFF", 1},
      {"\xE2\x82", 2},  // a sequence cut short
      {"\x80\x80", 2},  // stray continuation bytes
      {"\xED\xA0\x80", 3},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf8_length(c.text), c.characters) << c.text;
}

Reply create(Store& store, std::string_view body) {
  return store.create_collection(boost::json::parse(body));
}

std::string text_of(const Reply& reply) {
  return go_json(reply.body);
}

TEST(Store, ARefusedColumnChangeIsAnsweredWithSQLitesTextAndUndone) {
  // An in-memory database starts empty and disappears with its connection, so this test needs no
  // file and no cleanup.
  auto store = Store::open(":memory:");
  ASSERT_TRUE(store) << store.error();
  ASSERT_EQ(create(**store, R"({"name":"pair","fields":[{"name":"a","type":"text"},
                                                          {"name":"b","type":"text"}]})")
                .status,
            200);
  // A row with different values in the two columns, so that a half-done or lost rename would show
  // in the data as well as in the definition.
  ASSERT_EQ((*store)->create_record("pair", boost::json::parse(R"({"a":"1","b":"2"})")).status,
            200);
  const Reply before = (*store)->view_collection("pair");
  // A reference into before.body, so before has to stay alive as long as it is used. The positions
  // are 0 for the primary key, 1 for "a" and 2 for "b".
  const auto& fields = before.body.at("fields").as_array();

  // Swapping two names renames one column onto the other, which SQLite refuses.
  boost::json::object swap{{"fields", fields}};
  // Only the names change and the copied fields keep their ids, which is what makes the update a
  // pair of renames and not two dropped and two new columns.
  swap["fields"].as_array()[1].as_object()["name"] = "b";
  swap["fields"].as_array()[2].as_object()["name"] = "a";
  const Reply refused = (*store)->update_collection("pair", boost::json::value(swap));

  EXPECT_EQ(refused.status, 400);
  // Inside the raw string the \n is a backslash and an n, the escaped form a newline has in the
  // JSON text.
  EXPECT_EQ(text_of(refused),
            error_text(400, R"(Failed to update collection. Raw error: \n)"
                            "error in table pair after rename: duplicate column name: b."));
  // The failure text is the statement, a colon and SQLite's message, without the prefix and the
  // closing period of the answer's message.
  EXPECT_EQ(refused.failure, R"(ALTER TABLE "pair" RENAME COLUMN "a" TO "b": )"
                             "error in table pair after rename: duplicate column name: b");
  // Comparing the whole definition as text catches any member the refused update might have left
  // changed.
  EXPECT_EQ(text_of((*store)->view_collection("pair")), text_of(before));
  const Reply records = (*store)->list_records("pair", ListQuery{});
  ASSERT_EQ(records.body.at("items").as_array().size(), 1u);
  EXPECT_EQ(records.body.at("items").as_array()[0].at("a"), "1");
  EXPECT_EQ(records.body.at("items").as_array()[0].at("b"), "2");
}

// A store on a file, changed behind its back through a second connection, as a damaged or
// hand-edited database would be.
class StoreOnFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The file name is the same for each test in this process, so anything left by an earlier one
    // has to go before the connection opens it.
    std::filesystem::remove(file_);
    ASSERT_EQ(sqlite3_open(file_.c_str(), &other_), SQLITE_OK);
  }
  void TearDown() override {
    // Closed before the file is removed. The tests' stores are locals of the test body, so they
    // are gone by now too. If opening failed early and the pointer is still null, sqlite3_close
    // does nothing.
    sqlite3_close(other_);
    std::filesystem::remove(file_);
  }

  // The store on the file, holding one collection "deposits" with one text field "pda".
  std::unique_ptr<Store> store_with_deposits() {
    auto store = Store::open(file_.string());
    if (!store) {
      // Returns null after recording the failure, so callers have to check the pointer before they
      // use it.
      ADD_FAILURE() << store.error();
      return nullptr;
    }
    const Reply created =
        create(**store, R"({"name":"deposits","fields":[{"name":"pda","type":"text"}]})");
    EXPECT_EQ(created.status, 200) << go_json(created.body);
    return std::move(*store);
  }

  void behind_its_back(const std::string& sql) {
    char* message = nullptr;
    ASSERT_EQ(sqlite3_exec(other_, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    // SQLite allocates the message, so it is released with sqlite3_free, which accepts the null
    // left by a successful call.
    sqlite3_free(message);
  }

  // The process id keeps test runs going on at the same time from sharing a database file.
  const std::filesystem::path file_ = std::filesystem::temp_directory_path() /
                                      ("pocketbase-store-" + std::to_string(::getpid()) + ".db");
  sqlite3* other_ = nullptr;
};

TEST_F(StoreOnFileTest, AStatementSQLiteCannotRunIsA500ThatKeepsSQLitesText) {
  std::unique_ptr<Store> store = store_with_deposits();
  ASSERT_TRUE(store);
  // Only the table goes; the store's definition of "deposits" isn't touched. The request therefore
  // gets past finding the collection and fails when SQLite prepares the SELECT.
  behind_its_back("DROP TABLE deposits");

  const Reply listed = store->list_records("deposits", ListQuery{});
  EXPECT_EQ(listed.status, 500);
  EXPECT_EQ(text_of(listed), error_text(500, std::string(kBadRequest)));
  // LIMIT and OFFSET are ?2 and ?3 although there is no ?1 here; ?1 appears when a filter brings a
  // value, as in the last test.
  EXPECT_EQ(listed.failure,
            R"(SELECT "id", "pda" FROM "deposits" ORDER BY rowid LIMIT ?2 OFFSET ?3: )"
            "no such table: deposits");
}

TEST_F(StoreOnFileTest, AConstraintNoFieldAccountsForNamesNoFieldButKeepsSQLitesText) {
  std::unique_ptr<Store> store = store_with_deposits();
  ASSERT_TRUE(store);
  // RAISE(ABORT) fails the insert as a constraint error whose message is the trigger's own text
  // and names no column, so there is nothing to tie it to a field. The answer's data is therefore
  // expected to be empty.
  behind_its_back(
      "CREATE TRIGGER refuse BEFORE INSERT ON deposits BEGIN SELECT RAISE(ABORT, 'refused by "
      "the trigger'); END");

  const Reply created =
      store->create_record("deposits", boost::json::parse(R"({"id":"abcdefghijklmno"})"));
  EXPECT_EQ(text_of(created), error_text(400, "Failed to create record."));
  EXPECT_EQ(created.failure,
            R"(INSERT INTO "deposits" ("id", "pda") VALUES (?1, ?2): refused by the trigger)");
}

TEST_F(StoreOnFileTest, TheStandInHandsItsOwnerTheFailureBehindA500) {
  std::mutex mutex;
  std::vector<std::string> failures;
  auto stand_in =
      PocketbaseStandIn::create(PocketbaseOptions{.superuser_email = "keeper@devstack.test",
                                                  .superuser_password = "seed-7f3a",
                                                  .database = file_.string(),
                                                  .on_failure = [&](const std::string& failure) {
                                                    std::lock_guard lock(mutex);
                                                    failures.push_back(failure);
                                                  }});
  ASSERT_TRUE(stand_in) << stand_in.error();
  ASSERT_TRUE((*stand_in)->start());
  httplib::Client client((*stand_in)->url());
  auto login = client.Post("/api/collections/_superusers/auth-with-password",
                           R"({"identity":"keeper@devstack.test","password":"seed-7f3a"})",
                           "application/json");
  ASSERT_TRUE(login && login->status == 200);
  // The token is sent as the whole header value, without a scheme such as Bearer.
  const httplib::Headers auth{
      {"Authorization", std::string(boost::json::parse(login->body).at("token").as_string())}};
  auto created = client.Post("/api/collections", auth,
                             R"({"name":"deposits","fields":[{"name":"pda","type":"text"}]})",
                             "application/json");
  ASSERT_TRUE(created && created->status == 200);
  behind_its_back("DROP TABLE deposits");

  // %3D is an encoded equals sign, so the filter reads pda='x'. Its value is bound as ?1, which is
  // why x doesn't appear in the reported statement.
  auto listed = client.Get("/api/collections/deposits/records?filter=pda%3D'x'", auth);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->status, 500);
  EXPECT_EQ(listed->body, error_text(500, std::string(kBadRequest)));
  client.stop();
  (*stand_in)->stop();
  std::lock_guard lock(mutex);
  // Exactly one entry is expected, so the login and the creation must have reported nothing. It
  // starts with the method and the path, without the query string.
  EXPECT_THAT(failures, ElementsAre("GET /api/collections/deposits/records: SELECT \"id\", "
                                    "\"pda\" FROM \"deposits\" WHERE \"pda\" = ?1 ORDER BY rowid "
                                    "LIMIT ?2 OFFSET ?3: no such table: deposits"));
}

}  // namespace
}  // namespace devstack::pb
