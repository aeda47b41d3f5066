// When a log-on finds a task's trigger repeating, in the machine's local
// time (here UTC).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "platform/clock/Clock.h"
#include "platform/taskscheduler/TaskScheduler.h"

namespace {

using zr::platform::TaskTrigger;

int64_t At(int year, int month, int day, int hour, int minute) {
    int64_t t = 0;
    EXPECT_TRUE(zr::platform::LocalTimeToUnixSeconds(year, month, day, hour, minute, 0, &t));
    return t;
}

TEST(TaskTrigger, RepeatsFromItsBeginWithinEachDaysDuration) {
    setenv("TZ", "UTC", 1);
    tzset();
    TaskTrigger allDay;  // as the installer makes it: from 00:01, all day, hourly
    allDay.beginYear = 2026, allDay.beginMonth = 12, allDay.beginDay = 14;
    allDay.startHour = 0, allDay.startMinute = 1;
    allDay.minutesDuration = 1440, allDay.minutesInterval = 60;
    TaskTrigger morning = allDay;  // an hour from 00:01, every ten minutes
    morning.minutesDuration = 60, morning.minutesInterval = 10;
    TaskTrigger everyOtherDay = morning;
    everyOtherDay.daysInterval = 2;
    TaskTrigger once = allDay;  // no repetition: it fires at its start only
    once.minutesInterval = 0;

    const struct {
        const char* name;
        const TaskTrigger& trigger;
        int64_t when;
        bool repeats;
    } cases[] = {
        {"on the day of the install", allDay, At(2026, 12, 14, 12, 0), true},
        {"before its begin", allDay, At(2026, 12, 13, 23, 0), false},
        {"a week later, just before the next start", allDay, At(2026, 12, 21, 0, 0), true},
        {"inside the morning hour", morning, At(2026, 12, 15, 0, 30), true},
        {"after the morning hour", morning, At(2026, 12, 15, 2, 0), false},
        {"on the day it skips", everyOtherDay, At(2026, 12, 15, 0, 30), false},
        {"on the day it runs", everyOtherDay, At(2026, 12, 16, 0, 30), true},
        {"without a repetition", once, At(2026, 12, 14, 12, 0), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(zr::platform::TaskTriggerRepeatsAt(c.trigger, c.when), c.repeats) << c.name;
    }
}

}  // namespace
