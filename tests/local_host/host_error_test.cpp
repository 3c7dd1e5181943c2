#include <gtest/gtest.h>

#include <cstring>
#include <system_error>

#include "local_host/host_error.hpp"

namespace corbelwick::local_host {
namespace {

TEST(HostError, TextFormIsCodeColonBlankMessage) {
    HostError error(codes::WORKSPACE_NOT_FOUND, "No workspace is authorized for this account.");
    EXPECT_EQ(error.text(), "WORKSPACE_NOT_FOUND: No workspace is authorized for this account.");
}

TEST(HostError, OsErrorCarriesDescriptionAndNumber) {
    auto error = HostError::from_errno(2);
    EXPECT_EQ(error.code, codes::LOCAL_IO_ERROR);
    EXPECT_EQ(error.text(), std::string("LOCAL_IO_ERROR: ") + std::strerror(2) + " (os error 2)");
    EXPECT_EQ(HostError::from_error_code(std::error_code(2, std::system_category())), error);
}

TEST(HostError, DatabaseErrorKeepsTheLibraryText) {
    auto error = HostError::database("database is locked");
    EXPECT_EQ(error.text(), "LOCAL_DATABASE_ERROR: database is locked");
}

}  // namespace
}  // namespace corbelwick::local_host
