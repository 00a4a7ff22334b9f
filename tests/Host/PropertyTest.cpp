/*
 * Checks a tree of named, typed values: how children are added, replaced and found, how each C++
 * argument type is stored, and how the tree prints as text and JSON. The later tests build on
 * that: MakeStatistics packs a time and a count into such a tree under PerformanceTimer's keys,
 * and the timer and time conversions supply the durations. Values are compared as Property::Value,
 * so a test fails on a wrong stored type as well as on a wrong number.
 */
#include "Quorlen/Core/Property.h"

#include <chrono>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "Quorlen/Core/PerformanceTimer.h"
#include "Quorlen/Exception.h"
#include "Quorlen/Utils/TimeUtils.h"

namespace {

using Quorlen::Core::MakeStatistics;
using Quorlen::Core::PerformanceTimer;
using Quorlen::Core::Property;
using namespace std::chrono_literals;

TEST(Property, SetChildAddsOrReplacesByKeyKeepingOrder) {
    Property root("root");
    root.SetChild("b", 1);
    root.SetChild("a", std::string("text"));
    // The key "b" already sits at index 0, so its value 1 becomes 2.5 in place and its type
    // changes from integer to double. Four calls therefore leave three children, with "b" still
    // ahead of "a".
    root.SetChild("b", 2.5);
    root.SetChild("c", int64_t{1} << 40);

    ASSERT_EQ(root.GetChildren().size(), 3u);
    EXPECT_EQ(root.GetChildren()[0].GetName(), "b");
    EXPECT_EQ(root.GetChildren()[1].GetName(), "a");
    EXPECT_EQ(root.GetChildren()[2].GetName(), "c");
    EXPECT_EQ(root.GetChild("b").GetValue(), Property::Value(2.5));
    EXPECT_EQ(root.GetChild("a").GetValue(), Property::Value(std::string("text")));
    EXPECT_EQ(root.GetChild("c").GetValue(), Property::Value(int64_t{1} << 40));
    // Giving a node children does not give it a value of its own.
    EXPECT_FALSE(root.HasValue());
}

TEST(Property, ValueTypesOfEachOverload) {
    Property p;
    struct Case {
        const char* key;
        Property::Value expected;
    };
    p.SetChild("int", 7);
    p.SetChild("int64", int64_t{-7});
    p.SetChild("double", 0.25);
    p.SetChild("string", std::string("s"));
    p.SetChild("literal", "lit");
    // 4000000000 is above the 32-bit signed maximum of 2147483647, so it has to be widened to
    // int64_t; narrowed to 32 bits it would turn negative.
    p.SetChild("uint32", uint32_t{4000000000u});
    p.SetChild("uint64", std::numeric_limits<uint64_t>::max());
    const Case cases[] = {
        {"int", 7},
        {"int64", int64_t{-7}},
        {"double", 0.25},
        {"string", std::string("s")},
        {"literal", std::string("lit")},
        {"uint32", int64_t{4000000000}},
        {"uint64", std::numeric_limits<int64_t>::max()},  // clamped
    };
    for (const Case& c : cases) {
        const Property* child = p.FindChild(c.key);
        // The assertion ends the test on a missing key, because the next line dereferences the
        // pointer.
        ASSERT_TRUE(child) << c.key;
        EXPECT_EQ(child->GetValue(), c.expected) << c.key;
    }
}

TEST(Property, AddAppendsEvenWithADuplicateName) {
    Property root("chain");
    Property first("stream");
    first.SetChild("Count", 1);
    Property second("stream");
    second.SetChild("Count", 2);
    root.Add(first);
    root.Add(second);
    ASSERT_EQ(root.GetChildren().size(), 2u);
    EXPECT_EQ(root.GetChildren()[1], second);
    // With two children of the same name the lookup gives the first one added. Comparing addresses
    // also shows that the result points at the stored child and not at a copy.
    EXPECT_EQ(root.FindChild("stream"), &root.GetChildren()[0]);
}

TEST(Property, LookUpOfAMissingChild) {
    Property root("root");
    root.SetChild("a", 1);
    EXPECT_EQ(root.FindChild("b"), nullptr);
    try {
        root.GetChild("b");
        FAIL() << "no exception";
    } catch (const Quorlen::Exception& e) {
        EXPECT_STREQ(e.what(), "Property 'root' has no child 'b'");
    }
}

TEST(Property, PrintsAsTextAndJson) {
    Property root("stats");
    root.SetChild("Codec", "aac");
    // Add returns a reference to the stored node, so what is set through it shows up in root's
    // output. Both nested values are set before root gains another child, so the test does not
    // depend on the reference outliving a growth of the list.
    Property& nested = root.Add(Property("decoder"));
    nested.SetChild("m_pktIn", 3);
    nested.SetChild("Time", 1.5);
    // One value with a quote, a backslash and a newline tells the two formats apart: text writes
    // it raw, which is why that output ends in two newlines, while JSON escapes all three
    // characters.
    root.SetChild("quote", std::string("a\"b\\c\n"));

    EXPECT_EQ(root.ToText(),
              "stats\n"
              "  Codec: aac\n"
              "  decoder\n"
              "    m_pktIn: 3\n"
              "    Time: 1.5\n"
              "  quote: a\"b\\c\n\n");
    EXPECT_EQ(root.ToJson(),
              "{\"name\": \"stats\", \"children\": ["
              "{\"name\": \"Codec\", \"value\": \"aac\"}, "
              "{\"name\": \"decoder\", \"children\": ["
              "{\"name\": \"m_pktIn\", \"value\": 3}, {\"name\": \"Time\", \"value\": 1.5}]}, "
              "{\"name\": \"quote\", \"value\": \"a\\\"b\\\\c\\n\"}]}");
}

TEST(Property, JsonHasNoLiteralForNonFiniteNumbers) {
    // JSON has no way to write infinity, so null keeps the output parseable.
    const Property p("x", std::numeric_limits<double>::infinity());
    EXPECT_EQ(p.ToJson(), "{\"name\": \"x\", \"value\": null}");
}

TEST(MakeStatistics, NamedNodeWithTimeAndCount) {
    // The sum is 1500000250 ns. As seconds it keeps the fraction, 1.50000025, while the whole
    // microseconds are 1500000 and the last 250 ns are dropped.
    const Property s = MakeStatistics("Decoder::GetStatistic", 1500ms + 250ns, 42);
    EXPECT_EQ(s.GetName(), "Decoder::GetStatistic");
    ASSERT_EQ(s.GetChildren().size(), 3u);
    EXPECT_EQ(s.GetChildren()[0].GetName(), PerformanceTimer::TIME);
    EXPECT_EQ(s.GetChild(PerformanceTimer::TIME).GetValue(), Property::Value(1.50000025));
    EXPECT_EQ(s.GetChild(PerformanceTimer::TIME_US).GetValue(), Property::Value(int64_t{1500000}));
    EXPECT_EQ(s.GetChild(PerformanceTimer::COUNT).GetValue(), Property::Value(int64_t{42}));
}

TEST(MakeStatistics, ZeroAndHugeCounts) {
    EXPECT_EQ(MakeStatistics("n", 0ns, 0).GetChild(PerformanceTimer::COUNT).GetValue(),
              Property::Value(int64_t{0}));
    // The count comes in as uint64_t but is stored as int64_t. The largest count must stop at the
    // int64_t maximum; a plain conversion would give -1.
    EXPECT_EQ(MakeStatistics("n", 0ns, std::numeric_limits<uint64_t>::max())
                  .GetChild(PerformanceTimer::COUNT)
                  .GetValue(),
              Property::Value(std::numeric_limits<int64_t>::max()));
}

TEST(PerformanceTimer, KeysAreDistinct) {
    const std::string keys[] = {PerformanceTimer::IMPL_NAME, PerformanceTimer::CODEC,
                                PerformanceTimer::TIME, PerformanceTimer::TIME_US,
                                PerformanceTimer::COUNT};
    for (size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_FALSE(keys[i].empty());
        // Starting at i + 1 compares each pair once, ten pairs for five keys. Two equal keys would
        // make a later SetChild replace the earlier entry in the same node.
        for (size_t j = i + 1; j < std::size(keys); ++j) {
            EXPECT_NE(keys[i], keys[j]);
        }
    }
    EXPECT_EQ(PerformanceTimer::IMPL_NAME, "ImplName");
    EXPECT_EQ(PerformanceTimer::CODEC, "Codec");
}

TEST(PerformanceTimer, AddsToTheTotalWithoutLosingWhatWasThere) {
    Quorlen::Core::TickSpan total(5);
    { const PerformanceTimer timer(total); }
    // The timer's scope has already ended here, so its destructor has run. The time it measured
    // varies, so just the lower bound of 5 ticks can be checked.
    EXPECT_GE(total, Quorlen::Core::TickSpan(5));
}

TEST(TimeUtils, Conversions) {
    struct Case {
        std::chrono::nanoseconds time;
        double seconds;
        int64_t us;
    };
    const Case cases[] = {
        {0ns, 0.0, 0},
        {999ns, 0.000000999, 0},
        {1000ns, 0.000001, 1},
        {-1500ns, -0.0000015, -1},  // truncated toward zero
        {2s + 500us, 2.0005, 2000500},
        {std::chrono::hours(24 * 365), 31536000.0, 31536000000000},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(Quorlen::Utils::ToFPSeconds(c.time), c.seconds) << c.time.count();
        EXPECT_EQ(Quorlen::Utils::ToUS(c.time), c.us) << c.time.count();
    }
}

}  // namespace
