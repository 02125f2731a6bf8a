#include "targets/TargetInfo.h"
#include "targets/TimeText.h"

#include <gtest/gtest.h>

TEST(TargetInfo, DefaultRecordIsNewAndUnchecked) {
    const TargetInfo t;
    EXPECT_EQ(t.m_address, "");
    EXPECT_EQ(t.m_port, "80");
    EXPECT_EQ(t.m_note, "");
    EXPECT_EQ(t.m_interval, 3600u);
    EXPECT_EQ(t.m_mailCounter, -1);
    EXPECT_EQ(t.m_mailRemaining, -1);
    EXPECT_EQ(t.m_status, STATUS_PENDING);
    EXPECT_EQ(t.m_prevStatus, STATUS_PENDING);
    EXPECT_EQ(t.m_updateTime, TIME_NEVER);
    EXPECT_EQ(t.m_nextUpdate, TIME_NEVER);
    EXPECT_EQ(t.GetStatusImage(), IMAGE_NONE);
    EXPECT_EQ(GetUpdateTimeText(1, t), "");
    EXPECT_EQ(GetNextUpdateText(1, t), "");
}

TEST(TargetInfo, StatusImageKeepsLastKnownOutcome) {
    struct Case {
        int status, prev, image;
    };
    const Case cases[] = {
        {STATUS_OK, STATUS_OK, IMAGE_OK},
        {STATUS_OK, STATUS_NG, IMAGE_OK},
        {STATUS_OK, 7, IMAGE_OK},
        {STATUS_NG, STATUS_OK, IMAGE_NG},
        {STATUS_NG, STATUS_PENDING, IMAGE_NG},
        {STATUS_PENDING, STATUS_OK, IMAGE_OK},
        {STATUS_PENDING, STATUS_NG, IMAGE_NG},
        {STATUS_PENDING, STATUS_PENDING, IMAGE_NONE},
        {-1, STATUS_NG, IMAGE_NG},
        {5, -3, IMAGE_NONE},
    };
    for (const auto& c : cases) {
        TargetInfo t;
        t.m_status = c.status;
        t.m_prevStatus = c.prev;
        EXPECT_EQ(t.GetStatusImage(), c.image) << c.status << "/" << c.prev;
    }
}

#include "targets/TargetList.h"

TEST(TargetList, RecordsKeepTheirAddressWhileOthersComeAndGo) {
    TargetList list;
    for (const char* address : {"a", "b", "c", "d"}) {
        list.emplace_back().m_address = address;
    }
    TargetInfo* watched = &list[2];
    list.erase(list.begin() + 1);
    for (int i = 0; i < 1000; ++i) {
        list.emplace_back();
    }
    EXPECT_EQ(watched, &list[1]);
    EXPECT_EQ(watched->m_address, "c");

    TargetList copy = list;
    EXPECT_EQ(copy, list);
    copy[0].m_note = "changed";
    EXPECT_FALSE(copy == list);
    EXPECT_NE(&copy[0], &list[0]);

    std::string order;
    for (const auto& t : list) {
        order += t.m_address;
    }
    EXPECT_EQ(order.substr(0, 3), "acd");
    EXPECT_EQ(list.end() - list.begin(), static_cast<std::ptrdiff_t>(list.size()));
}

TEST(TargetList, EraseAtRemovesPositionsInOnePassAndWatchSeesIt) {
    TargetList list;
    for (const char* address : {"a", "b", "c", "d", "e"}) {
        list.emplace_back().m_address = address;
    }
    const auto b = list.Watch(1);
    const auto c = list.Watch(2);
    TargetInfo* e = &list[4];
    list.EraseAt({1, 3, 9}); // a position past the end is ignored
    std::string order;
    for (const auto& t : list) {
        order += t.m_address;
    }
    EXPECT_EQ(order, "ace");
    EXPECT_TRUE(b.expired());
    ASSERT_FALSE(c.expired());
    EXPECT_EQ(c.lock().get(), &list[1]);
    EXPECT_EQ(e, &list[2]);
    list.EraseAt({});
    EXPECT_EQ(list.size(), 3u);
}
