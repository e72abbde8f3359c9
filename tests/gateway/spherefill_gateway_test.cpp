#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "cell_grid.h"
#include "pcg15.h"
#include "gateway_test_support.h"

namespace {

using standin::makeDoubles;

class SpherefillGateway : public ::testing::Test {
protected:
    void TearDown() override { standin::reset(); }

    mxArray* run(const mxArray* D, double L, double s) {
        std::vector<mxArray*> plhs(1);
        standin::HostError error = standin::call(
            1, plhs, {D, makeDoubles("L", {1, 1}, {L}), makeDoubles("s", {1, 1}, {s})});
        EXPECT_EQ(error.id, "") << error.message;
        return plhs[0];
    }
};

// Runs in a process of its own, so the plug-in's source is at its start: the
// plug-in's own PCG generator or, where RAND_MAX is 32767 (Windows), the C
// runtime's rand, which nothing has called yet. Spheres of diameter 0 with a
// negative clearance are never rejected and L = 1 makes each coordinate
// draw / 32767.
TEST_F(SpherefillGateway, InAFreshProcessThePluginStartsItsSequenceAndContinuesIt) {
#if RAND_MAX == 32767
    const double expected[10] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
#else
    const double expected[10] = {2710, 318, 25987, 31941, 3691, 21105, 13071, 1181, 23540, 29583};
#endif
    const mxArray* D = makeDoubles("D", {2, 1}, {0, 0});
    const mxArray* first = run(D, 1.0, -1.0);
    const mxArray* second = run(D, 1.0, -1.0);
    // Rows are spheres: draws go x, y, z of row 0, then row 1.
    const double got[10] = {first->data[0], first->data[2], first->data[4], first->data[1],
                            first->data[3], first->data[5], second->data[0], second->data[2],
                            second->data[4], second->data[1]};
    for (int k = 0; k < 10; ++k) EXPECT_EQ(got[k], expected[k] / 32767.0) << "draw " << k;
}

TEST_F(SpherefillGateway, CopiesFirstThenCreatesTheResultThenFills) {
    run(makeDoubles("D", {2, 1}, {1, 2}), 100, 0);
    const std::vector<std::string> expected = {
        "mxDuplicateArray D", "mxDuplicateArray L",  "mxDuplicateArray s", "mxCreateDoubleMatrix 2x4",
        "mxGetPr copy of D",  "mxGetPr copy of L",   "mxGetPr copy of s",  "mxGetPr result 1"};
    EXPECT_EQ(creatingCalls(), expected);
    expectDimensionsReadFromOriginal("D");
}

struct ShapeCase {
    std::string name;
    std::vector<mwSize> dims;
    std::vector<double> values;
    mwSize rows, cols;
    std::vector<double> diameters;  // the ones that must be used
};

TEST_F(SpherefillGateway, ResultShapeFollowsTheFirstTwoDimensionsOfD) {
    const std::vector<ShapeCase> cases = {
        {"column", {3, 1}, {1, 2, 3}, 3, 4, {1, 2, 3}},
        {"matrix: first column only, 4K columns", {2, 3}, {1, 2, 9, 9, 9, 9}, 2, 12, {1, 2}},
        {"row: one sphere", {1, 3}, {4, 9, 9}, 1, 12, {4}},
        {"three dimensions: 2x2x2", {2, 2, 2}, {1, 2, 9, 9, 9, 9, 9, 9}, 2, 8, {1, 2}},
        {"no rows: no data is read", {0, 1}, {}, 0, 4, {}},
        {"no rows and no columns", {0, 0}, {}, 0, 0, {}},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const mxArray* D = makeDoubles("D", c.dims, c.values);
        const Snapshot before(D);
        const mxArray* P = run(D, 1000, 0);
        ASSERT_NE(P, nullptr);
        EXPECT_EQ(P->dims, (std::vector<mwSize>{c.rows, c.cols}));
        EXPECT_TRUE(Snapshot(D) == before);
        for (std::size_t i = 0; i < c.diameters.size(); ++i) {
            EXPECT_EQ(P->data[3 * c.rows + i], c.diameters[i] * 0.5);
            for (int k = 0; k < 3; ++k) EXPECT_TRUE(P->data[k * c.rows + i] >= 0 && P->data[k * c.rows + i] <= 1000);
        }
        for (std::size_t k = 4 * c.rows; k < P->data.size(); ++k) EXPECT_EQ(P->data[k], 0.0);
    }
}

TEST_F(SpherefillGateway, ExtraInputsAreIgnoredAndNoRequestedOutputStillGetsTheResult) {
    std::vector<mxArray*> plhs(1);
    const mxArray* L = makeDoubles("L", {1, 3}, {1000, -1, std::nan("")});
    standin::HostError error = standin::call(
        0, plhs, {makeDoubles("D", {2, 1}, {1, 1}), L, makeDoubles("s", {1, 1}, {0}),
                  standin::makeOther("extra", "cell", false, false)});
    EXPECT_EQ(error.id, "");
    ASSERT_NE(plhs[0], nullptr);
    EXPECT_EQ(plhs[0]->dims, (std::vector<mwSize>{2, 4}));
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(plhs[0]->data[k] >= 0 && plhs[0]->data[k] <= 1000);
}

TEST_F(SpherefillGateway, RefusesCallsOutsideTheContract) {
    const mxArray* D = makeDoubles("D", {2, 1}, {1, 1});
    const mxArray* L = makeDoubles("L", {1, 1}, {10});
    const mxArray* s = makeDoubles("s", {1, 1}, {0});
    auto other = [](const char* cls, bool sparse = false, bool complex = false) {
        return standin::makeOther(cls, cls, sparse, complex);
    };
    std::vector<RefusalCase> cases = {
        {"no inputs", 1, {}, "spherefill:notEnoughInputs"},
        {"two inputs", 1, {D, L}, "spherefill:notEnoughInputs"},
        {"four outputs", 4, {D, L, s}, "spherefill:tooManyOutputs"},
        {"single D", 1, {other("single"), L, s}, "spherefill:notRealDouble"},
        {"int32 D", 1, {other("int32"), L, s}, "spherefill:notRealDouble"},
        {"logical L", 1, {D, other("logical"), s}, "spherefill:notRealDouble"},
        {"char s", 1, {D, L, other("char")}, "spherefill:notRealDouble"},
        {"cell D", 1, {other("cell"), L, s}, "spherefill:notRealDouble"},
        {"struct L", 1, {D, other("struct"), s}, "spherefill:notRealDouble"},
        {"sparse D", 1, {other("double", true), L, s}, "spherefill:notRealDouble"},
        {"complex s", 1, {D, L, other("double", false, true)}, "spherefill:notRealDouble"},
        {"empty L", 1, {D, makeDoubles("L", {0, 0}), s}, "spherefill:emptyInput"},
        {"empty s", 1, {D, L, makeDoubles("s", {1, 0})}, "spherefill:emptyInput"},
        {"rows but no columns", 1, {makeDoubles("D", {3, 0}), L, s}, "spherefill:noColumns"},
        {"rows but a later dimension of 0", 1, {makeDoubles("D", {2, 3, 0}), L, s}, "spherefill:noColumns"},
        {"4K beyond 32 bits", 1, {standin::makeShapeOnly("D", {1, 536870912}), L, s},
         "spherefill:tooLarge"},
#ifndef STANDIN_32BIT_DIMS
        {"rows beyond 32 bits", 1, {standin::makeShapeOnly("D", {2147483648u, 1}), L, s},
         "spherefill:tooLarge"},
#endif
    };
    expectRefusals(cases);
}

struct StopCase {
    std::string name;
    std::vector<double> diameters;
    double L, s;
    std::string id, message;
};

TEST_F(SpherefillGateway, AFillThatCannotFinishRaisesAnErrorAndKeepsThePartialTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<StopCase> cases = {
        {"NaN edge", {1, 1}, nan, 0, "spherefill:nonFiniteEdge", "sphere 2 of 2 could not be placed after 1 attempt: "},
        {"NaN clearance", {1, 1}, 10, nan, "spherefill:nonFiniteSize", "sphere 2 of 2 could not be placed after 1 attempt: "},
        {"cube too small", {10, 10, 10}, 1, 0, "spherefill:tooFull",
         "sphere 2 of 3 could not be placed after 10000000 attempts: the cube is too full"},
    };
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<mxArray*> plhs(1);
        const mwSize M = c.diameters.size();
        standin::HostError error = standin::call(
            1, plhs, {makeDoubles("D", {M, 1}, c.diameters), makeDoubles("L", {1, 1}, {c.L}),
                      makeDoubles("s", {1, 1}, {c.s})});
        EXPECT_EQ(error.id, c.id);
        EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << error.message;
        ASSERT_NE(plhs[0], nullptr);
        EXPECT_EQ(plhs[0]->data[3 * M], c.diameters[0] * 0.5);  // sphere 1 was placed
    }
}

// The grid's memory comes from the host and goes back to it: freed on a
// normal end; when the host has none, a clear error before any draw, with
// the inputs unchanged and nothing but the result created.
TEST_F(SpherefillGateway, TheSearchGridsMemoryComesFromTheHostAndGoesBack) {
    forceSearchMode(SearchMode::Grid);
    for (bool fail : {true, false}) {
        SCOPED_TRACE(fail ? "allocation fails" : "allocation works");
        standin::failAllocations(fail);
        const mxArray* D = makeDoubles("D", {3, 1}, {1, 1, 1});
        const Snapshot before(D);
        const std::size_t arrays = standin::arrayCount();
        std::vector<mxArray*> plhs(1);
        standin::HostError error =
            standin::call(1, plhs, {D, makeDoubles("L", {1, 1}, {10}), makeDoubles("s", {1, 1}, {0})});
        EXPECT_EQ(error.id, fail ? "spherefill:outOfMemory" : "");
        EXPECT_EQ(standin::liveAllocations(), 0u);
        EXPECT_TRUE(Snapshot(D) == before);
        EXPECT_EQ(standin::arrayCount(), arrays + 2 + 3 + 1);  // L, s, three copies, the result
        if (fail) {
            EXPECT_EQ(plhs[0]->data[0], 0.0) << "no draw before the refusal";
        }
    }
    forceSearchMode(SearchMode::Auto);
}

// Ctrl-C: the call ends with its error, keeps the partial table, creates
// nothing else and frees the grid; the next call runs to its end, asking
// the check on the way (a fill long enough for a few questions with the map
// of dead blocks, whose rejections are cheap).
TEST_F(SpherefillGateway, AnInterruptEndsTheCallAndTheNextCallRuns) {
    const mwSize count = 50000;
    const mxArray* D = makeDoubles("D", {count, 1}, std::vector<double>(count, 1.0));
    const mxArray* L = makeDoubles("L", {1, 1}, {std::cbrt(count * 0.5235987755982988 / 0.3)});
    const mxArray* s = makeDoubles("s", {1, 1}, {0});
    for (long polls : {2, -1}) {
        SCOPED_TRACE(polls);
        standin::interruptAfterPolls(polls);
        const std::size_t arrays = standin::arrayCount();
        std::vector<mxArray*> plhs(1);
        standin::HostError error = standin::call(1, plhs, {D, L, s});
        EXPECT_EQ(error.id, polls > 0 ? "spherefill:interrupted" : "");
        EXPECT_GE(standin::interruptPolls(), polls > 0 ? polls : 3);
        EXPECT_EQ(standin::arrayCount(), arrays + 4);  // three copies and the result
        EXPECT_EQ(standin::liveAllocations(), 0u);
        ASSERT_NE(plhs[0], nullptr);
        EXPECT_EQ(plhs[0]->data[3 * count], 0.5);  // sphere 1 was placed
        EXPECT_EQ(plhs[0]->data[4 * count - 1], polls > 0 ? 0.0 : 0.5);
    }
}

// The sequence's position and the jump, through the entry point.
double position() {
    std::vector<mxArray*> out(1);
    const standin::HostError error = standin::call(1, out, {standin::makeString("command", "position")});
    EXPECT_EQ(error.id, "") << error.message;
    return out[0] ? out[0]->data[0] : -1;
}
void advance(double n) {
    std::vector<mxArray*> out(1);
    const standin::HostError error =
        standin::call(0, out, {standin::makeString("command", "advance"), makeDoubles("n", {1, 1}, {n})});
    EXPECT_EQ(error.id, "") << error.message;
}
// The next 3k draws, as the centres of k spheres of diameter 0 in a cube of
// edge 1 (never rejected), in the order drawn.
std::vector<double> nextDraws(int k) {
    std::vector<mxArray*> out(1);
    standin::call(1, out, {makeDoubles("D", {mwSize(k), 1}, std::vector<double>(k, 0.0)),
                           makeDoubles("L", {1, 1}, {1}), makeDoubles("s", {1, 1}, {-1})});
    std::vector<double> draws;
    for (int i = 0; i < k; ++i)
        for (int c = 0; c < 3; ++c) draws.push_back(out[0]->data[c * k + i] * 32767.0);
    return draws;
}

// Back to a position already passed. The plug-in's generator repeats after
// 2^64 draws, so moving on by 2^64 - d moves back by d: in three jumps that
// a double can count exactly. C runtime's rand is started again instead.
#if RAND_MAX == 32767
struct SameStart {
    SameStart() { std::srand(7); }
    void again() { std::srand(7); }
};
#else
struct SameStart {
    double start = position();
    void again() {
        const std::uint64_t d = std::uint64_t(position() - start);
        const std::uint64_t q = (d + 1023) / 1024;
        advance(0x1p63), advance(0x1p63 - 1024.0 * double(q)), advance(double(1024 * q - d));
    }
};
#endif

// With two or three outputs a stop returns what the one-output call raises:
// the same table, the spheres placed, the identifier and message, the draws
// of the whole call, and the same next call. A complete fill says so.
TEST_F(SpherefillGateway, MoreOutputsReturnTheStopThatOneOutputRaises) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> full(2000, 1.0);
    struct Case {
        std::string name;
        std::vector<double> diameters;
        double L, s;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"the attempt cap", {10, 10, 10}, 1, 0, "spherefill:tooFull"},
        {"the fast end of a full cube", full, std::cbrt(2000 * 0.5235987755982988 / 0.45), 0, "spherefill:tooFull"},
        {"a NaN clearance", {1, 1, 1}, 10, nan, "spherefill:nonFiniteSize"},
        {"a NaN edge", {1, 1}, nan, 0, "spherefill:nonFiniteEdge"},
        {"complete", {1, 2, 1.5}, 10, 0.1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mwSize M = c.diameters.size();
        const std::vector<const mxArray*> inputs = {makeDoubles("D", {M, 1}, c.diameters),
                                                    makeDoubles("L", {1, 1}, {c.L}), makeDoubles("s", {1, 1}, {c.s})};
        // Positions are compared as the draws each call used: with the C
        // runtime's rand the plug-in's count goes on when rand starts again.
        SameStart start;
        const double before = position();
        std::vector<mxArray*> one(1);
        const standin::HostError error = standin::call(1, one, inputs);
        const double used = position() - before;
        const std::vector<double> next = nextDraws(2);
        for (int nlhs : {2, 3}) {
            start.again();
            const double from = position();
            std::vector<mxArray*> more(3);
            ASSERT_EQ(standin::call(nlhs, more, inputs).id, "");
            EXPECT_EQ(position() - from, used);
            EXPECT_EQ(nextDraws(2), next);
            ASSERT_TRUE(one[0] && more[0] && more[1]);
            EXPECT_EQ(Snapshot(more[0]).bytes, Snapshot(one[0]).bytes);
            int sphere = int(M) + 1;
            std::sscanf(error.message.c_str(), "sphere %d", &sphere);
            EXPECT_EQ(more[1]->data[0], sphere - 1);
            if (nlhs == 2) {
                EXPECT_EQ(more[2], nullptr);
                continue;
            }
            const auto& info = more[2]->fields;
            EXPECT_EQ(standin::textOf(info.at("outcome")), error.id);
            EXPECT_EQ(standin::textOf(info.at("message")), error.message);
            EXPECT_EQ(info.at("draws")->data[0], used);
            EXPECT_EQ(info.at("attempts")->data[0] * 3, used);
        }
        EXPECT_EQ(error.id, c.id);
    }
}

// position counts the draws; advance moves on by exactly n draws: against
// the draws one at a time for small n, and against the generator's own jump
// beyond 2^32 (with the C runtime's rand, which has no jump, small n only).
TEST_F(SpherefillGateway, PositionCountsTheDrawsAndAdvanceMovesOnByExactlyThem) {
    const double start = position();
    nextDraws(5);
    EXPECT_EQ(position(), start + 15);
    for (double n : {0.0, 1.0, 2.0, 5.0, 1000.0}) {
        SCOPED_TRACE(n);
        SameStart same;
        const double from = position();
        std::vector<double> expected;
#if RAND_MAX == 32767
        for (double k = 0; k < n; ++k) std::rand();
        for (int k = 0; k < 6; ++k) expected.push_back(std::rand());
#else
        Pcg15 reference;
        Pcg15::skipDraws(&reference, std::uint64_t(from));
        for (double k = 0; k < n; ++k) Pcg15::drawNext(&reference);
        for (int k = 0; k < 6; ++k) expected.push_back(Pcg15::drawNext(&reference));
#endif
        same.again();
        advance(n);
        EXPECT_EQ(position(), from + n);
        EXPECT_EQ(nextDraws(2), expected);
    }
#if RAND_MAX != 32767
    const double far = 0x1p40 + 12345;
    const double from = position();
    Pcg15 reference;
    Pcg15::skipDraws(&reference, std::uint64_t(from) + std::uint64_t(far));
    advance(far);
    EXPECT_EQ(position(), from + far);
    std::vector<double> expected;
    for (int k = 0; k < 6; ++k) expected.push_back(Pcg15::drawNext(&reference));
    EXPECT_EQ(nextDraws(2), expected);
#endif
}

// Commands with bad arguments are refused, creating nothing and drawing
// nothing; a character first input is a command, never a fill.
TEST_F(SpherefillGateway, BadCommandsAreRefusedWithoutADraw) {
    const auto text = [](const char* t) { return standin::makeString("command", t); };
    const auto number = [](double v) { return makeDoubles("n", {1, 1}, {v}); };
    const mxArray* L = makeDoubles("L", {1, 1}, {10});
    struct Case {
        std::string name;
        int nlhs;
        std::vector<const mxArray*> inputs;
        std::string id;
    };
    const std::vector<Case> cases = {
        {"unknown", 1, {text("positions")}, "spherefill:unknownCommand"},
        {"too long", 1, {text("a command far too long to be one")}, "spherefill:unknownCommand"},
        {"empty", 1, {text("")}, "spherefill:unknownCommand"},
        {"a char D", 1, {text("abc"), L, L}, "spherefill:unknownCommand"},
        {"position with an input", 1, {text("position"), number(1)}, "spherefill:badCommand"},
        {"position, two outputs", 2, {text("position")}, "spherefill:tooManyOutputs"},
        {"advance without n", 0, {text("advance")}, "spherefill:badCommand"},
        {"advance with two", 0, {text("advance"), number(1), number(1)}, "spherefill:badCommand"},
        {"advance with an output", 1, {text("advance"), number(3)}, "spherefill:tooManyOutputs"},
        {"advance -1", 0, {text("advance"), number(-1)}, "spherefill:badCommand"},
        {"advance 1.5", 0, {text("advance"), number(1.5)}, "spherefill:badCommand"},
        {"advance NaN", 0, {text("advance"), number(std::numeric_limits<double>::quiet_NaN())}, "spherefill:badCommand"},
        {"advance Inf", 0, {text("advance"), number(std::numeric_limits<double>::infinity())}, "spherefill:badCommand"},
        {"advance 2^64", 0, {text("advance"), number(0x1p64)}, "spherefill:badCommand"},
        {"advance [1 2]", 0, {text("advance"), makeDoubles("n", {1, 2}, {1, 2})}, "spherefill:badCommand"},
        {"advance empty", 0, {text("advance"), makeDoubles("n", {0, 0})}, "spherefill:badCommand"},
        {"advance int32", 0, {text("advance"), standin::makeOther("n", "int32", false, false)}, "spherefill:badCommand"},
        {"advance '5'", 0, {text("advance"), text("5")}, "spherefill:badCommand"},
    };
    const double start = position();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t arrays = standin::arrayCount();
        std::vector<mxArray*> plhs(1);
        const standin::HostError error = standin::call(c.nlhs, plhs, c.inputs);
        EXPECT_EQ(error.id, c.id) << error.message;
        EXPECT_FALSE(error.message.empty());
        EXPECT_EQ(plhs[0], nullptr);
        EXPECT_EQ(standin::arrayCount(), arrays);
    }
    EXPECT_EQ(position(), start);
}

}  // namespace
