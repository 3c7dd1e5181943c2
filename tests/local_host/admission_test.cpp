#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <vector>

#include "local_host/admission.hpp"
#include "local_host/host_error.hpp"

namespace corbelwick::local_host {
namespace {

TEST(Admission, DrainWaitsForLeasesAndRefusesNewCalls) {
    Admission gate;
    std::vector<Lease> leases;
    for (int i = 0; i < 3; ++i)
        leases.push_back(std::move(gate.enter().value()));

    auto maintenance = gate.drain();
    ASSERT_TRUE(maintenance.has_value());
    EXPECT_FALSE(maintenance->idle());
    auto refused = gate.enter();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Error::coded(codes::HOST_UPDATING));

    leases.pop_back();
    leases.pop_back();
    EXPECT_FALSE(maintenance->idle());
    leases.pop_back();
    EXPECT_TRUE(maintenance->idle());
}

TEST(Admission, SecondDrainIsRefusedUntilMaintenanceEnds) {
    Admission gate;
    {
        auto first = gate.drain();
        ASSERT_TRUE(first.has_value());
        auto second = gate.drain();
        ASSERT_FALSE(second.has_value());
        EXPECT_EQ(second.error(), Error::coded(codes::HOST_UPDATING));
    }
    EXPECT_TRUE(gate.enter().has_value());
    EXPECT_TRUE(gate.drain().has_value());
}

TEST(Admission, TicketsMoveAcrossThreadsAndCopiesShareTheGate) {
    Admission gate;
    Admission copy = gate;
    auto lease = copy.enter();
    ASSERT_TRUE(lease.has_value());
    auto maintenance = gate.drain();
    ASSERT_TRUE(maintenance.has_value());
    std::thread([held = std::move(lease.value())]() mutable { Lease gone = std::move(held); }).join();
    EXPECT_TRUE(maintenance->idle());
    // A moved-from ticket ends nothing.
    Maintenance moved = std::move(maintenance.value());
    EXPECT_FALSE(copy.enter().has_value());
}

}  // namespace
}  // namespace corbelwick::local_host
