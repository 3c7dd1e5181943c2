#include "manifest/context.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

namespace corbelwick::manifest {
namespace {

TEST(Context, BuildsFromTheCompiledInData) {
    auto context = build_context(AssetTable::embedded());
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_EQ(context->configuration.identifier, "tamarox.corbelwick");
    EXPECT_EQ(context->package.version.to_string(), "0.3.0-rc.8");
    EXPECT_TRUE(context->assets.get("/index.html"));
    ASSERT_TRUE(context->default_window_icon);
    EXPECT_EQ(context->default_window_icon->rgba.size(), 4096u);
    ASSERT_TRUE(context->authority);
    EXPECT_EQ(context->authority->manifests().size(), 15u);
    EXPECT_TRUE(context->authority->check("desktop_info", "main", "main", shell::PageOrigin::packaged()));
    auto refused = context->authority->check("check_for_updates", "main", "main", shell::PageOrigin::packaged());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Command check_for_updates not allowed by ACL");
}

TEST(Context, BuilderRunsOnAThreadWithAnEightMebibyteStack) {
    std::size_t stack = 0;
    bool other_thread = false;
    auto caller = pthread_self();
    auto context = run_on_context_thread([&]() -> Result<ApplicationContext> {
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        }
        other_thread = !pthread_equal(caller, pthread_self());
        return build_context(AssetTable::embedded());
    });
    ASSERT_TRUE(context) << context.error().message;
    EXPECT_TRUE(other_thread);
    EXPECT_GE(stack, kContextThreadStackSize);
}

TEST(Context, BuilderFailuresAndExceptionsComeBackAsErrors) {
    auto failed = run_on_context_thread([]() -> Result<ApplicationContext> { return Error("bad data"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "bad data");
    auto thrown = run_on_context_thread([]() -> Result<ApplicationContext> { throw std::bad_alloc(); });
    ASSERT_FALSE(thrown);
    EXPECT_NE(thrown.error().message.find("the context builder failed"), std::string::npos);
}

TEST(ContextDeathTest, AFailedBuildEndsTheProcessWithStatus101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_or_exit(AssetTable::embedded(),
                                      [](AssetTable) -> Result<ApplicationContext> { return Error("no data"); }),
                testing::ExitedWithCode(101), "failed to build the application context: no data");
}

TEST(Context, BuildOrExitAnswersTheContext) {
    auto context = build_context_or_exit(AssetTable::embedded());
    EXPECT_EQ(context.configuration.product_name, "CorbelWick");
}

}  // namespace
}  // namespace corbelwick::manifest
