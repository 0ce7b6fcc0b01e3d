/*
 * Checks the event scheduler alone, without a chip: events bound to a clock are given due times,
 * and their callbacks run as advance_to carries the clock forward. Callbacks record into locals
 * captured by reference, which the expectations then compare.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "scheduler.h"

using namespace sim;

TEST(Scheduler, FiresEventsInTimeOrderThenCreationOrder)
{
    Scheduler clock;
    std::vector<int> order;
    Event a(clock, "a", [&] { order.push_back(1); });
    Event b(clock, "b", [&] { order.push_back(2); });
    Event c(clock, "c", [&] { order.push_back(3); });
    c.schedule_at(10);
    b.schedule_at(20);
    // Scheduled after b for the same cycle, yet expected before it: ties go by construction, not
    // by order of the schedule calls.
    a.schedule_at(20);
    clock.advance_to(19);
    EXPECT_EQ(order, (std::vector<int>{3}));
    clock.advance_to(20);
    EXPECT_EQ(order, (std::vector<int>{3, 1, 2}));
    EXPECT_EQ(clock.now(), 20u);
}

TEST(Scheduler, CancellingOneEventLeavesTheOthers)
{
    Scheduler clock;
    int fired = 0;
    Event a(clock, "a", [&] { fired |= 1; });
    // Each event sets its own bit, so 2 means b ran and a did not; 3 would mean both.
    Event b(clock, "b", [&] { fired |= 2; });
    a.schedule_at(5);
    b.schedule_at(5);
    a.cancel();
    clock.advance_to(100);
    EXPECT_EQ(fired, 2);
}

TEST(Scheduler, AnEventMayRescheduleItself)
{
    Scheduler clock;
    std::vector<Cycles> at;
    Event tick(clock, "tick", [&] {
        at.push_back(clock.now());
        // Inside the callback now() is the event's due time, not the 1000 being advanced to, so
        // the steps are 7, 14, 21.
        if (at.size() < 3) {
            tick.schedule_in(7);
        }
    });
    tick.schedule_at(7);
    clock.advance_to(1000);
    EXPECT_EQ(at, (std::vector<Cycles>{7, 14, 21}));
}

// Moving a pending event later in place orders it as scheduling it afresh would: past the
// events now due before it, behind those made before it at the same time, ahead of the rest.
TEST(Scheduler, AnEventMovedLaterFiresWhereRescheduledItWould)
{
    // 10 leaves the time unchanged, 20 and 30 tie with other events: at 20 the order is 1, 2, 3,
    // 4, at 30 it is 1, 3, 2, 4.
    for (Cycles to : {Cycles{10}, Cycles{15}, Cycles{20}, Cycles{25}, Cycles{30}, Cycles{99}}) {
        std::vector<std::vector<int>> orders;
        for (bool in_place : {false, true}) {
            Scheduler clock;
            std::vector<int> order;
            Event early(clock, "made first", [&] { order.push_back(1); });
            Event moved(clock, "moved", [&] { order.push_back(2); });
            Event late(clock, "made last", [&] { order.push_back(3); });
            Event later(clock, "later", [&] { order.push_back(4); });
            moved.schedule_at(10);
            early.schedule_at(20);
            late.schedule_at(20);
            later.schedule_at(30);
            if (in_place) {
                moved.move_later(to);
            } else {
                moved.schedule_at(to);
            }
            // early and late stay at 20, so the next time is never beyond that.
            EXPECT_EQ(clock.next_time(), std::min<Cycles>(to, 20)) << to;
            clock.advance_to(100);
            orders.push_back(order);
        }
        EXPECT_EQ(orders[1], orders[0]) << "moved to " << to;
    }
}
