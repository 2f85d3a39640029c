// Scala scales and keyboard mappings: the keys' frequencies worked out from the
// scale's ratios by hand, and every malformed form refused naming its line.
#include <cmath>
#include <gtest/gtest.h>
#include <string>

#include "Scala.h"

namespace performer {
namespace {

// Scala text held in string literals goes through parseScala, parseKeyboardMapping and keyTableOf,
// and the results are compared with values worked out by hand. Scale text becomes degrees in
// cents; a scale and an optional mapping become a table, indexed by key number, of frequencies and
// mapped flags. Malformed text has to end in a ScalaError whose message contains the expected
// words. The tests share no mutable state, so they can run in any order.
constexpr const char* kNineteen = "! 19-tet.scl\n!\n19 equal divisions of the octave\n 19\n!\n"
                                  " 63.15789\n 126.31579\n 189.47368\n 252.63158\n 315.78947\n 378.94737\n"
                                  " 442.10526\n 505.26316\n 568.42105\n 631.57895\n 694.73684\n 757.89474\n"
                                  " 821.05263\n 884.21053\n 947.36842\n 1010.52632\n 1073.68421\n 1136.84211\n 2/1\n";

TEST(Scala, DegreesInCentsAndRatios)
{
    // Covers CRLF line ends, leading spaces and text after a pitch. A pitch with a decimal point
    // is cents, one without is a ratio, so the bare 2 means 2/1, or 1200 cents.
    const ScalaScale scale = parseScala("! a comment\r\nJust major\r\n 3\r\n 5/4 major third\r\n 701.955\r\n 2\r\n");
    EXPECT_EQ(scale.description, "Just major");
    // ASSERT stops the test here on a wrong size, before the indexing below could run past the
    // end.
    ASSERT_EQ(scale.cents.size(), 3u);
    EXPECT_NEAR(scale.cents[0], 1200.0 * std::log2(1.25), 1e-9);
    EXPECT_EQ(scale.cents[1], 701.955);
    EXPECT_NEAR(scale.cents[2], 1200.0, 1e-9);
}

TEST(Scala, NineteenTonesWithoutAMapping)
{
    const KeyTable keys = keyTableOf(parseScala(kNineteen), std::nullopt);
    // Key 60 is the unison at 261.6256 Hz; each key the next of 19 degrees; 79 the octave.
    const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
    // Keys below 60 need the degree wrapped downwards: 59 is degree 18 one octave lower, and 21,
    // 39 steps down, is degree 18 three octaves lower.
    for (const int key : {21, 59, 60, 61, 69, 79, 98, 127}) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(keys.mapped[static_cast<std::size_t>(key)]);
        // The scale text rounds its cents to five decimals, so the tolerance is wider than in the
        // exact-ratio tests.
        EXPECT_NEAR(keys.hz[static_cast<std::size_t>(key)], c4 * std::exp2((key - 60) / 19.0), 1e-4);
    }
}

TEST(Scala, AMappingPlacesTheReferenceAndSkipsKeys)
{
    // A pentatonic pattern of 12 keys from C (key 60), A4 (key 69) at 415 Hz, black keys unmapped.
    const ScalaScale scale = parseScala("pentatonic\n5\n9/8\n5/4\n3/2\n5/3\n2/1\n");
    // After the size come the first and last key, the middle key 60, the reference key 69 and its
    // frequency, the degree at which the pattern repeats (5, the 2/1), then twelve entries counted
    // from the middle key.
    const KeyboardMapping map = parseKeyboardMapping(
        "! pentatonic.kbm\n12\n0\n127\n60\n69\n415.0\n5\n0\nx\n1\nx\n2\nx\nx\n3\nx\n4\nx\nx\n");
    const KeyTable keys = keyTableOf(scale, map);
    // Gives 249 Hz.
    const double c = 415.0 / (5.0 / 3.0);  // key 69 plays degree 4 (5/3)
    const struct {
        int key;
        double hz;  // 0: unmapped
    } cases[] = {{60, c}, {61, 0.0}, {62, c * 9.0 / 8.0}, {64, c * 5.0 / 4.0}, {67, c * 1.5},
                 {69, 415.0}, {72, c * 2.0}, {48, c / 2.0}, {57, 415.0 / 2.0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.key);
        EXPECT_EQ(keys.mapped[static_cast<std::size_t>(k.key)], k.hz > 0.0);
        // An unmapped key's frequency is left unchecked; only its flag counts.
        if (k.hz > 0.0) {
            EXPECT_NEAR(keys.hz[static_cast<std::size_t>(k.key)], k.hz, 1e-9);
        }
    }
}

// One degree of ratio 377423520 (28.49 octaves) as the period: key 60 + k sounds
// 2^(8.03 + 28.49 k) Hz, past the largest double from k = 36 and below the
// smallest from k = -39; those keys play nothing.
TEST(Scala, KeysBeyondAnyFrequencyAreUnmapped)
{
    const KeyTable keys = keyTableOf(parseScala("vast\n 1\n 377423520\n"), std::nullopt);
    const double c4 = 440.0 * std::exp2(-9.0 / 12.0);
    // The value is near 9.9e10 Hz, so the error is measured relative to it.
    EXPECT_NEAR(keys.hz[61] / (c4 * 377423520.0), 1.0, 1e-12);
    // Key 95 is k = 35, about 2^1005 and still below the double limit of 2^1024; key 96 reaches
    // about 2^1034.
    EXPECT_TRUE(keys.mapped[95]);
    EXPECT_TRUE(std::isfinite(keys.hz[95]));
    for (const std::size_t key : {96u, 127u, 0u, 20u}) {
        EXPECT_FALSE(keys.mapped[key]) << key;
    }
}

TEST(Scala, MalformedFilesNameTheirLine)
{
    struct Case {
        const char* name;
        const char* text;
        bool mapping;  // a .kbm with the 3-degree scale below
        const char* message;
    };
    // Lines count from 1, blank ones included, and a file that ends early is reported one past its
    // last line.
    const Case cases[] = {
        {"no count", "description only\n", false, "line 2: the file ends before the number of notes"},
        {"a missing ratio", "d\n2\n3/2\n\n", false, "line 4: no pitch"},
        {"a zero ratio", "d\n2\n0/1\n2/1\n", false, "line 3: the ratio 0/1 is zero"},
        {"a zero denominator", "d\n2\n3/0\n2/1\n", false, "line 3: the ratio 3/0 is undefined"},
        {"a negative ratio", "d\n2\n-3/2\n2/1\n", false, "line 3: the ratio -3/2 is negative"},
        {"not a number", "d\n2\nthree\n2/1\n", false, "line 3: \"three\" is not a ratio"},
        {"fewer notes than announced", "d\n3\n3/2\n2/1\n", false, "line 5: the scale announces 3 notes, the file lists 2"},
        {"more notes than announced", "d\n1\n3/2\n2/1\n", false, "line 4: a note beyond the 1 the scale announces"},
        {"a period at the unison", "d\n1\n0.0\n", false, "the scale's period (its last degree) is not above the unison"},
        {"a map of 129 keys", "129\n0\n127\n60\n69\n440.0\n0\n", true, "line 1: a map of 129 keys; a map has at most 128"},
        {"a degree the scale lacks", "2\n0\n127\n60\n60\n261.6\n0\n0\n4\n", true,
         "line 9: the mapping plays degree 4; the scale has 3"},
        {"fewer keys than announced", "3\n0\n127\n60\n60\n261.6\n0\n0\n1\n", true,
         "line 10: the map announces 3 keys, the file lists 2"},
        {"a reference of 0 Hz", "0\n0\n127\n60\n69\n0\n0\n", true, "line 6: the reference frequency \"0\""},
        {"a key beyond 127", "0\n0\n128\n60\n69\n440.0\n0\n", true, "line 3: the last key 128 is outside 0 to 127"},
        {"an unmapped reference key", "1\n0\n127\n60\n60\n261.6\n0\nx\n", true, "the reference key 60 is not mapped"},
    };
    const ScalaScale three = parseScala("d\n3\n9/8\n3/2\n2/1\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            if (c.mapping) {
                keyTableOf(three, parseKeyboardMapping(c.text));
            } else {
                parseScala(c.text);
            }
            // Reached only if nothing was thrown; the loop then goes on to the next case.
            ADD_FAILURE() << "accepted";
        } catch (const ScalaError& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace performer
