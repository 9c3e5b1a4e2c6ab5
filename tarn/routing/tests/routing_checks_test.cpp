/*
 * Drives both routing functions from tables of cases, each listing just the routed entries of an
 * input and an output table. A helper expands those entries into full tables, and the case name is
 * traced so that a failure says which case broke. Null pointers, and for the extent also a row
 * past the end, are tried after the loops.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tarn/routing/routing_checks.h"

namespace tarn::routing {
namespace {

struct Entry {
    ULONG row, column, value;
};

RoutingTable Table(const std::vector<Entry>& entries) {
    RoutingTable t{};
    // Unlisted slots stay 0, meaning nothing routed; a position listed twice would keep the last
    // value.
    for (const Entry& e : entries) t[e.row][e.column] = e.value;
    return t;
}

struct ValidateCase {
    const char* name;
    bool zorma;
    std::vector<Entry> input, output;
    HRESULT expected;
    // A refused case has 0 here, and the loop does not compare it.
    LONG inputs, outputs;  // on success
};

TEST(RoutingChecksTest, ValidateCountsUsedSlotsOrRefusesBrokenRules) {
    // Counts come in steps of 8 per used column: outputs in columns 0, 1 and 12 give 24, while one
    // column used by two boards still gives 8.
    const std::vector<ValidateCase> cases = {
        {"all zero", false, {}, {}, S_OK, 0, 0},
        {"one input group in two slots", false, {{0, 0, 1}, {0, 1, 1}}, {}, S_OK, 16, 0},
        {"two boards feed one slot", false, {{0, 2, 1}, {1, 2, 3}}, {}, E_FAIL, 0, 0},
        {"two boards feed one slot in the last row",
         false,
         {{0, 15, 1}, {15, 15, 2}},
         {},
         E_FAIL,
         0,
         0},
        {"one output value twice in a row", false, {}, {{1, 0, 4}, {1, 9, 4}}, E_FAIL, 0, 0},
        {"one slot feeds two boards' outputs", false, {}, {{0, 3, 1}, {2, 3, 1}}, S_OK, 0, 8},
        {"distinct outputs in a row",
         false,
         {{0, 0, 1}},
         {{0, 0, 1}, {0, 1, 2}, {0, 12, 3}},
         S_OK,
         8,
         24},
        {"ZORMA ignores columns 8 to 15",
         true,
         {{0, 9, 1}, {1, 9, 1}},
         {{0, 8, 2}, {0, 15, 2}},
         S_OK,
         0,
         0},
        {"ZORMA still checks the first 8", true, {{0, 7, 1}, {3, 7, 1}}, {}, E_FAIL, 0, 0},
        {"ZORMA duplicate beyond column 7 only", true, {}, {{0, 1, 5}, {0, 8, 5}}, S_OK, 0, 8},
    };
    for (const ValidateCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Start values that no successful run can produce, so a missing write, or a write on
        // refusal, shows up.
        LONG inputs = -7, outputs = -9;
        EXPECT_EQ(
            ValidateRoutingTables(&inputs, &outputs, c.zorma, Table(c.input), Table(c.output)),
            c.expected);
        if (SUCCEEDED(c.expected)) {
            EXPECT_EQ(inputs, c.inputs);
            EXPECT_EQ(outputs, c.outputs);
        } else {
            // A refusal found after earlier rows were counted leaves the counts as they were.
            EXPECT_EQ(inputs, -7);
            EXPECT_EQ(outputs, -9);
        }
    }
    LONG count = 0;
    EXPECT_EQ(ValidateRoutingTables(nullptr, &count, false, {}, {}), E_INVALIDARG);
    EXPECT_EQ(ValidateRoutingTables(&count, nullptr, false, {}, {}), E_INVALIDARG);
}

struct ExtentCase {
    const char* name;
    std::vector<Entry> input, output;
    ULONG row;
    bool zorma;
    ULONG inputExtent, outputExtent;
};

TEST(RoutingChecksTest, ExtentIsTheLastUsedSlotOfTheRow) {
    // The extent is 8 * (last used column + 1): columns 0 and 6 give 56, and column 15 gives 128
    // even with zorma set.
    const std::vector<ExtentCase> cases = {
        {"empty row", {}, {}, 0, false, 0, 0},
        {"only output column 3", {}, {{2, 3, 1}}, 2, false, 0, 32},
        {"ZORMA still reports column 15", {{4, 15, 1}}, {{4, 9, 2}}, 4, true, 128, 80},
        {"gaps do not shorten it", {{1, 0, 1}, {1, 6, 2}}, {{1, 0, 1}}, 1, false, 56, 8},
        {"other rows are not read", {{0, 10, 1}}, {{5, 10, 1}}, 3, false, 0, 0},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 99 is no multiple of 8, so a row that reports 0 must have been written.
        ULONG in = 99, out = 99;
        ASSERT_EQ(GetRoutingTableExtent(&in, &out, c.row, c.zorma, Table(c.input), Table(c.output)),
                  S_OK);
        EXPECT_EQ(in, c.inputExtent);
        EXPECT_EQ(out, c.outputExtent);
    }
    ULONG value = 0;
    EXPECT_EQ(GetRoutingTableExtent(nullptr, &value, 0, false, {}, {}), E_INVALIDARG);
    EXPECT_EQ(GetRoutingTableExtent(&value, nullptr, 0, false, {}, {}), E_INVALIDARG);
    // Row 16 is the first index past the 16 rows.
    EXPECT_EQ(GetRoutingTableExtent(&value, &value, 16, false, {}, {}), E_INVALIDARG);
}

}  // namespace
}  // namespace tarn::routing
