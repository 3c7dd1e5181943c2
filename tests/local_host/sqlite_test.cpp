#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "local_host/store/sqlite.hpp"
#include "local_host_test_support.hpp"

namespace corbelwick::local_host::sqlite {
namespace {

using testing::outcome;
using testing::TempDir;

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = Database::open((temp.path() / "t.sqlite3").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        ASSERT_TRUE(opened.has_value());
        db = std::move(opened.value());
        ASSERT_TRUE(db.execute_batch("CREATE TABLE t(v); INSERT INTO t VALUES('text'),(7),(-7),(NULL),(1.5),(x'00');"));
    }

    // Reads row `row` (1-based rowid) with `read` and answers "ok" or the error code.
    template <class Read>
    std::string read(int row, Read read) {
        auto statement = db.prepare("SELECT v FROM t WHERE rowid=?1");
        EXPECT_TRUE(statement.has_value());
        EXPECT_TRUE(statement->bind({std::int64_t(row)}));
        EXPECT_TRUE(statement->step().value());
        auto value = read(*statement);
        return value ? "ok" : std::string(value.error().code);
    }

    TempDir temp;
    Database db;
};

TEST_F(SqliteTest, ColumnsAreReadStrictlyByType) {
    struct Case {
        int row;
        char const* text, *optional_text, *int64, *uint64, *optional_uint64, *boolean;
    };
    constexpr char const* ok = "ok";
    constexpr char const* bad = "LOCAL_DATABASE_ERROR";
    Case const cases[] = {
        {1, ok, ok, bad, bad, bad, bad},   // text
        {2, bad, bad, ok, ok, ok, ok},     // 7
        {3, bad, bad, ok, bad, bad, ok},   // -7: never read as unsigned
        {4, bad, ok, bad, bad, ok, bad},   // NULL: only the optional readers
        {5, bad, bad, bad, bad, bad, bad}, // a real
        {6, bad, bad, bad, bad, bad, bad}, // a blob
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.row);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.text(0); }), c.text);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.optional_text(0); }), c.optional_text);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.int64(0); }), c.int64);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.uint64(0); }), c.uint64);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.optional_uint64(0); }), c.optional_uint64);
        EXPECT_EQ(read(c.row, [](Statement& s) { return s.boolean(0); }), c.boolean);
    }
    EXPECT_EQ(read(1, [](Statement& s) { return s.text(1); }), "LOCAL_DATABASE_ERROR");
}

TEST_F(SqliteTest, ParametersMustMatchTheStatement) {
    auto statement = db.prepare("SELECT v FROM t WHERE rowid=?1");
    ASSERT_TRUE(statement.has_value());
    EXPECT_EQ(outcome(statement->bind({})), "LOCAL_DATABASE_ERROR: statement expects 1 parameters, got 0");
    EXPECT_FALSE(statement->bind({std::int64_t(1), std::int64_t(2)}));
    EXPECT_EQ(outcome(db.prepare("SELECT 1; SELECT 2")),
              "LOCAL_DATABASE_ERROR: more than one statement in a prepared text");
    EXPECT_EQ(outcome(unsigned_value(std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1)).substr(0, 20),
              "LOCAL_DATABASE_ERROR");
    EXPECT_TRUE(unsigned_value(std::uint64_t(std::numeric_limits<std::int64_t>::max())));
}

TEST_F(SqliteTest, EmptyTextIsBoundAsTextNotNull) {
    // A default view has no pointer; it must still bind as the empty text.
    for (std::string_view empty : {std::string_view(), std::string_view("")}) {
        auto statement = db.prepare("SELECT typeof(?1)");
        ASSERT_TRUE(statement && statement->bind({empty}) && statement->step().value());
        EXPECT_EQ(statement->text(0).value(), "text");
    }
}

TEST_F(SqliteTest, BlobsKeepEveryByteAndAreReadOnlyAsBlobs) {
    using namespace std::string_view_literals;
    for (std::string_view bytes : {std::string_view(), ""sv, "a\0b\xff"sv}) {
        auto statement = db.prepare("SELECT typeof(?1), ?1");
        ASSERT_TRUE(statement && statement->bind({Blob{bytes}}) && statement->step().value());
        EXPECT_EQ(statement->text(0).value(), "blob");
        EXPECT_EQ(statement->optional_blob(1).value(), std::optional<std::string>(std::string(bytes)));
    }
    auto statement = db.prepare("SELECT NULL, 'text'");
    ASSERT_TRUE(statement && statement->bind({}) && statement->step().value());
    EXPECT_EQ(statement->optional_blob(0).value(), std::nullopt);
    EXPECT_FALSE(statement->optional_blob(1).has_value());
}

TEST_F(SqliteTest, ReusedStatementsStayIndependent) {
    auto outer = db.prepare("SELECT v FROM t WHERE rowid=?1");
    ASSERT_TRUE(outer && outer->bind({std::int64_t(1)}) && outer->step().value());
    {
        // The same text while the first is in use: a separate statement.
        auto inner = db.prepare("SELECT v FROM t WHERE rowid=?1");
        ASSERT_TRUE(inner && inner->bind({std::int64_t(2)}) && inner->step().value());
        EXPECT_EQ(inner->int64(0).value(), 7);
    }
    EXPECT_EQ(outer->text(0).value(), "text");
    { Statement done = std::move(outer.value()); }
    // Handed back reset, with no binding left over.
    auto again = db.prepare("SELECT v FROM t WHERE rowid=?1");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->bind({std::int64_t(2)}));
    ASSERT_TRUE(again->step().value());
    EXPECT_EQ(again->int64(0).value(), 7);
}

TEST_F(SqliteTest, TransactionRollsBackUnlessCommitted) {
    {
        auto transaction = Transaction::begin_immediate(db);
        ASSERT_TRUE(transaction.has_value());
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES(?1)", {std::string_view("gone")}));
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    {
        auto transaction = Transaction::begin_immediate(db);
        ASSERT_TRUE(transaction.has_value());
        EXPECT_EQ(db.execute("INSERT INTO t VALUES(?1)", {std::string_view("kept")}).value(), 1);
        ASSERT_TRUE(transaction->commit());
    }
    auto count = db.prepare("SELECT count(*) FROM t WHERE v IN ('gone','kept')");
    ASSERT_TRUE(count && count->bind({}) && count->step().value());
    EXPECT_EQ(count->int64(0).value(), 1);
}

}  // namespace
}  // namespace corbelwick::local_host::sqlite
