/*
 * Tests MediaState, which keeps each origin's media by source, MediaStateUpdate, which collects at
 * most one media per source, and MediaSourceState, which tracks each origin's sources under two
 * categories, Media and Sources. apply() returns whether the stored state changed, as the tests
 * define it: they check which record object is kept for an equal report, what an empty update
 * removes, that every report counts as a change without a comparator, and how both source
 * categories combine in the view.
 */
#include <gtest/gtest.h>

#include "pipeline/media_state.h"
#include "support/pipeline/fakes.h"

namespace {

using namespace test::pipeline;
using pipeline::MediaSourceState;
using pipeline::MediaState;
using pipeline::MediaStateUpdate;
using pipeline::SourcePtr;
using Category = MediaSourceState::Category;

// Adds the media in order, so a later media with a source already present is dropped.
MediaStateUpdate update_of(std::initializer_list<std::shared_ptr<const Media>> media) {
    MediaStateUpdate update;
    for (const auto& item : media) {
        update.add(item);
    }
    return update;
}

class MediaStateTest : public testing::Test {
protected:
    // A comparator is needed for equal copies to count as unchanged.
    void SetUp() override { state.set_comparator(TestComparatorFactory().create({})); }

    MediaState state;
    pipeline::OriginPtr origin = std::make_shared<FakeOrigin>();
};

TEST_F(MediaStateTest, KeepsUnchangedRecordsAndReplacesChangedOnes) {
    const auto a = make_media("A", "org.example.a");
    const auto b = make_media("B", "org.example.b");
    ASSERT_TRUE(state.apply(origin, update_of({a, b})));

    // Equal copies change nothing.
    EXPECT_FALSE(state.apply(origin, update_of({std::make_shared<Media>(*a), std::make_shared<Media>(*b)})));

    const auto b2 = retitled(*b, "B2");
    EXPECT_TRUE(state.apply(origin, update_of({std::make_shared<Media>(*a), b2})));
    // The stored media of an origin are keyed by their source.
    const auto& stored = state.origins().at(origin);
    EXPECT_EQ(stored.at(a->source), a); // the earlier record object, not the equal copy
    EXPECT_EQ(stored.at(b->source), b2);
    EXPECT_EQ(state.view().size(), 2U);
}

TEST_F(MediaStateTest, AnEmptyReportRemovesWhatTheOriginHad) {
    const pipeline::OriginPtr other = std::make_shared<FakeOrigin>();
    // An empty update for an origin that has no media is not a change.
    EXPECT_FALSE(state.apply(other, MediaStateUpdate{}));
    ASSERT_TRUE(state.apply(origin, update_of({make_media("A")})));
    EXPECT_TRUE(state.apply(origin, MediaStateUpdate{}));
    // The origin is removed entirely instead of being kept with no media.
    EXPECT_TRUE(state.origins().empty());
    EXPECT_TRUE(state.view().empty());
}

// Without a comparator even the same media object reported again counts as a change.
TEST(MediaStateWithoutComparator, TakesEveryReportAsAChange) {
    MediaState state;
    const pipeline::OriginPtr origin = std::make_shared<FakeOrigin>();
    const auto a = make_media("A");
    EXPECT_TRUE(state.apply(origin, update_of({a})));
    EXPECT_TRUE(state.apply(origin, update_of({a})));
}

// add() returns false for a second media with the same source and keeps the first.
TEST(MediaStateUpdate, KeepsTheFirstMediaOfASource) {
    MediaStateUpdate update;
    const auto first = make_media("First");
    EXPECT_TRUE(update.add(first));
    EXPECT_FALSE(update.add(retitled(*first, "Second")));
    EXPECT_EQ(update.data().at(first->source), first);
}

class MediaSourceStateTest : public testing::Test {
protected:
    // Each source has one player whose id is given, so equal ids give equal but separate source
    // objects.
    static SourcePtr source(const std::string& id) {
        return std::make_shared<const media::MediaSource>(
            media::MediaPlayer(MediaInterface::MacMediaRemote, id));
    }

    MediaSourceState state;
    pipeline::OriginPtr origin = std::make_shared<FakeOrigin>();
};

// A new but equal source object changes the category's stored set but not the combined view, and
// apply() reports only view changes: false here, one source left.
TEST_F(MediaSourceStateTest, AnEqualButNewSourceIsACategoryChangeOnly) {
    ASSERT_TRUE(state.apply(Category::Media, origin, {source("a")}));
    const pipeline::SourceSet same{source("a")};
    EXPECT_TRUE(state.has_category_changes(Category::Media, origin, same));
    EXPECT_FALSE(state.has_global_changes(Category::Media, origin, same));
    EXPECT_FALSE(state.apply(Category::Media, origin, same));
    EXPECT_EQ(state.view().size(), 1U);
}

// The view holds a source while either category lists it for the origin.
TEST_F(MediaSourceStateTest, ASourceStaysInTheViewUntilBothCategoriesDropIt) {
    EXPECT_TRUE(state.apply(Category::Media, origin, {source("a")}));
    // The source is already in the view through Media, so listing it under Sources changes
    // nothing.
    EXPECT_FALSE(state.apply(Category::Sources, origin, {source("a")}));
    EXPECT_TRUE(state.apply(Category::Sources, origin, {source("a"), source("b")}));
    EXPECT_EQ(state.view().size(), 2U);

    // Sources still lists both, so emptying Media leaves the view unchanged.
    EXPECT_FALSE(state.apply(Category::Media, origin, {}));
    EXPECT_EQ(state.view().size(), 2U);
    EXPECT_TRUE(state.apply(Category::Sources, origin, {}));
    EXPECT_TRUE(state.view().empty());
}

TEST_F(MediaSourceStateTest, RefusesAnUnknownCategory) {
    // A cast value outside the two categories is refused with std::runtime_error.
    EXPECT_THROW(state.apply(static_cast<Category>(2), origin, {source("a")}), std::runtime_error);
}

} // namespace
