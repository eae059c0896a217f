// The gate of each server, without a network: turns, holds, a learnt pace.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "engine/server_gate.h"

using namespace std::chrono_literals;
using ypk::HostLimits;
using ypk::ServerGate;
using Clock = std::chrono::steady_clock;

namespace {

const std::string Server = "http://127.0.0.1:80";

// A turn for who, or nothing when none came within patience.
std::optional<ypk::ServerTurn> turnWithin(ServerGate& gate, const void* who,
                                          std::chrono::milliseconds patience,
                                          bool firstInLine = false) {
    const auto until = Clock::now() + patience;
    return gate.enter(Server, who, firstInLine, [until] { return Clock::now() >= until; });
}

} // namespace

TEST(ServerGate, GivesTurnsAsTheServerBears) {
    ServerGate gate(HostLimits{2, 0ms});
    int a, b, c;
    // Two in flight at once, no third until one leaves.
    ASSERT_TRUE(turnWithin(gate, &a, 50ms));
    ASSERT_TRUE(turnWithin(gate, &b, 50ms));
    EXPECT_FALSE(turnWithin(gate, &c, 120ms));
    gate.leave(Server);
    const auto turn = turnWithin(gate, &c, 50ms);
    ASSERT_TRUE(turn);
    EXPECT_FALSE(turn->paced);
    gate.leave(Server);
    gate.leave(Server);

    // A wait the server asked for: nothing starts before it ends, and then
    // one request at a time, paced.
    const auto held = Clock::now() + 200ms;
    gate.hold(Server, held);
    const auto afterHold = turnWithin(gate, &a, 1000ms);
    ASSERT_TRUE(afterHold);
    EXPECT_GE(afterHold->at, held);
    EXPECT_TRUE(afterHold->paced);
    EXPECT_FALSE(turnWithin(gate, &b, 150ms)) << "a hold's end let a burst through";
    gate.leave(Server);

    // Answers in a row bring the full pace back.
    for (int i = 0; i < ypk::CalmAnswers; ++i)
        gate.answered(Server);
    ASSERT_TRUE(turnWithin(gate, &a, 50ms));
    const auto calm = turnWithin(gate, &b, 50ms);
    ASSERT_TRUE(calm);
    EXPECT_FALSE(calm->paced);
    gate.leave(Server);
    gate.leave(Server);
}

TEST(ServerGate, LearnsAPaceFromRefusals) {
    ServerGate gate(HostLimits{10, 0ms});
    int who;
    // Twenty starts in a moment, then a refusal without Retry-After: the
    // pace drops to 70% of the rate taken, so turns come spaced from then on.
    Clock::time_point turnAt;
    for (int i = 0; i < 20; ++i) {
        const auto turn = turnWithin(gate, &who, 50ms);
        ASSERT_TRUE(turn);
        turnAt = turn->at;
        gate.leave(Server);
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_FALSE(gate.busy(Server, turnAt))
        << "the first refusal is no refusal at the slowest pace";
    const auto first = turnWithin(gate, &who, 500ms);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->paced);
    gate.leave(Server);
    const auto second = turnWithin(gate, &who, 500ms);
    ASSERT_TRUE(second);
    gate.leave(Server);
    // About 20 starts in ~0.1 s: 200 a second, cut to 140; a turn every 7 ms.
    EXPECT_GE(second->at - first->at, 5ms);
    // A refusal of a request sent before the drop counts once, not again.
    EXPECT_FALSE(gate.busy(Server, turnAt));
    // Refused again and again at the slowest pace: the gate says so.
    bool slowest = false;
    for (int i = 0; i < 40 && !slowest; ++i)
        slowest = gate.busy(Server, Clock::now());
    EXPECT_TRUE(slowest);
}

TEST(ServerGate, AskedAgainGoesFirstAndUnreachableIsToldOnce) {
    ServerGate gate(HostLimits{1, 0ms});
    int holder, waiting, again;
    ASSERT_TRUE(turnWithin(gate, &holder, 50ms));
    std::optional<ypk::ServerTurn> waited, retried;
    std::thread first([&] { waited = turnWithin(gate, &waiting, 2000ms); });
    std::this_thread::sleep_for(50ms);
    std::thread second([&] { retried = turnWithin(gate, &again, 2000ms, true); });
    std::this_thread::sleep_for(50ms);
    gate.leave(Server);
    second.join();
    ASSERT_TRUE(retried);
    gate.leave(Server);
    first.join();
    ASSERT_TRUE(waited);
    EXPECT_LT(retried->at, waited->at) << "a request asked again waited behind the line";
    gate.leave(Server);

    EXPECT_TRUE(gate.markUnreachable(Server, "Connection refused"));
    EXPECT_FALSE(gate.markUnreachable(Server, "again"));
    EXPECT_EQ(gate.unreachableReason(Server).value_or(""), "Connection refused");
    gate.forgetUnreachable();
    EXPECT_FALSE(gate.unreachableReason(Server));
}
