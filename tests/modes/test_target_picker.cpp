// The target draw of the test mode: which depths and angles may come up, and
// that every one of them does.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modes/angle_levels.h"
#include "modes/target_picker.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Checks the tables targets are drawn from and then the draw itself. depth_choices() and
// angle_choices() are compared with written-out lists first; the later draw tests build on them,
// taking the depth list as the set that pick() must stay inside and cover. The pickers are seeded,
// so each run repeats the same draws.
TEST(TargetPicker, DepthChoicesAreMultiplesOfFiveLeavingTenMillimetresOut) {
    struct Case {
        double needle_length;
        std::vector<int> depths;
    };
    // The deepest choice is the largest multiple of 5 not above the length less 10 mm: 45.5 leaves
    // 35.5 and so 35, 15 leaves 5, and 14 leaves 4, which is below the first step.
    const Case cases[] = {
        {30, {5, 10, 15, 20}},
        {40, {5, 10, 15, 20, 25, 30}},
        {50, {5, 10, 15, 20, 25, 30, 35, 40}},
        {60, {5, 10, 15, 20, 25, 30, 35, 40, 45, 50}},
        {45.5, {5, 10, 15, 20, 25, 30, 35}},
        {15, {5}},
        // Too short for any depth: the shallowest target instead of an empty
        // list that nothing could be drawn from.
        {14, {5}},
        {0, {5}},
        {-40, {5}},
        {std::numeric_limits<double>::quiet_NaN(), {5}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TargetPicker::depth_choices(c.needle_length), c.depths)
            << "needle " << c.needle_length;
    }
}

TEST(TargetPicker, AngleChoicesAreTheLevelsListsWithTheBeginnersForAnyOtherName) {
    EXPECT_THAT(TargetPicker::angle_choices("初級"), ElementsAre(90, 60, 45, 30));
    EXPECT_THAT(TargetPicker::angle_choices("中級"), ElementsAre(90, 80, 70, 60, 50, 40, 30, 25));
    EXPECT_THAT(TargetPicker::angle_choices("上級"),
                ElementsAre(90, 85, 80, 75, 70, 65, 60, 55, 50, 45, 40, 35, 30, 25));
    // The last name has a leading space: names must match exactly and are not trimmed.
    for (const char* other : {"", "expert", " 初級"}) {
        EXPECT_THAT(TargetPicker::angle_choices(QString::fromUtf8(other)),
                    ElementsAre(90, 60, 45, 30))
            << other;
    }
    EXPECT_THAT(AngleLevels::NEEDLE_LENGTHS, ElementsAre(30, 40, 50, 60));
}

TEST(TargetPicker, EveryDrawLiesInTheTablesAndEveryChoiceComesUp) {
    TargetPicker picker(20240401u);
    for (const int length : AngleLevels::NEEDLE_LENGTHS) {
        for (const AngleLevels::AngleLevel& level : AngleLevels::ANGLE_LEVELS) {
            const std::vector<int> depths = TargetPicker::depth_choices(length);
            const std::set<int> depth_set(depths.begin(), depths.end());
            const std::set<int> angle_set(level.angles.begin(), level.angles.end());
            std::set<int> seen_depths;
            std::set<int> seen_angles;
            // The longest list has 14 angles. With even draws the chance that 400 of them miss a
            // given angle is (13/14)^400, about 1 in 10^13.
            for (int draw = 0; draw < 400; ++draw) {
                const TargetPicker::Target t = picker.pick(length, level.name);
                ASSERT_TRUE(depth_set.count(t.depth)) << length << " mm drew " << t.depth;
                ASSERT_TRUE(angle_set.count(t.angle))
                    << level.name.toStdString() << " drew " << t.angle;
                seen_depths.insert(t.depth);
                seen_angles.insert(t.angle);
            }
            EXPECT_EQ(seen_depths, depth_set) << length << " mm";
            EXPECT_EQ(seen_angles, angle_set) << level.name.toStdString();
        }
    }
}

TEST(TargetPicker, ASeedReplaysItsSequenceAndEarlierTargetsAreNotExcluded) {
    TargetPicker first(7u);
    TargetPicker second(7u);
    TargetPicker other(8u);
    std::vector<TargetPicker::Target> a, b, c;
    // The three pickers get the same arguments, so the seed alone decides whether their sequences
    // agree.
    for (int i = 0; i < 200; ++i) {
        a.push_back(first.pick(30, "初級"));
        b.push_back(second.pick(30, "初級"));
        c.push_back(other.pick(30, "初級"));
    }
    EXPECT_THAT(b, ElementsAreArray(a));
    EXPECT_NE(c, a);
    // 16 possible targets: over 200 independent draws the same target comes
    // up twice in a row somewhere.
    EXPECT_NE(std::adjacent_find(a.begin(), a.end()), a.end());
}
