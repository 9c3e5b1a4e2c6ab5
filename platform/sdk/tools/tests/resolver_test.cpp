/*
 * Checks three ways of registering a type with tools::resolver: a shared instance, a creator that
 * runs once and a factory that runs on each resolve. The resolver is reached through static calls,
 * so the fixture unregisters both types after each test to keep one test's items out of the next.
 */
#include "platform/sdk/tools/resolver.h"

#include <gtest/gtest.h>

namespace {

struct Counter {
    int value = 0;
};
struct Built {
    std::shared_ptr<Counter> from;
};
struct Unknown {};

class ResolverTest : public ::testing::Test {
protected:
    // Also runs when Built was not registered or a test has already unregistered Counter, so
    // unregister has to accept an absent type.
    void TearDown() override {
        tools::resolver::unregister<Counter>();
        tools::resolver::unregister<Built>();
    }
};

TEST_F(ResolverTest, InstanceIsSharedAndUnknownTypeNamesItself) {
    auto c = std::make_shared<Counter>();
    tools::resolver::register_instance<Counter>(c);
    EXPECT_EQ(tools::resolver::resolve<Counter>(), c);
    try {
        tools::resolver::resolve<Unknown>();
        FAIL() << "resolved an unregistered type";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "not registered: (anonymous namespace)::Unknown");
    }
}

TEST_F(ResolverTest, CreatorRunsOnceAndMayResolveOthers) {
    tools::resolver::register_instance<Counter>(std::make_shared<Counter>());
    int runs = 0;
    // The creator calls resolve from within a resolve, so the resolver must not hold a
    // non-recursive lock while it runs.
    tools::resolver::register_creator<Built>([&] {
        ++runs;
        return std::make_shared<Built>(Built{tools::resolver::resolve<Counter>()});
    });
    auto a = tools::resolver::resolve<Built>();
    auto b = tools::resolver::resolve<Built>();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->from, tools::resolver::resolve<Counter>());
}

TEST_F(ResolverTest, FactoryRunsEveryTimeAndReplacesEarlierItem) {
    tools::resolver::register_instance<Counter>(std::make_shared<Counter>());
    int runs = 0;
    tools::resolver::register_factory<Counter>([&] {
        auto c = std::make_shared<Counter>();
        c->value = ++runs;
        return c;
    });
    // The values 1 and 2 show both that the factory replaced the instance, whose value was 0, and
    // that its results are not kept.
    EXPECT_EQ(tools::resolver::resolve<Counter>()->value, 1);
    EXPECT_EQ(tools::resolver::resolve<Counter>()->value, 2);
    tools::resolver::unregister<Counter>();
    EXPECT_FALSE(tools::resolver::is_registered<Counter>());
    EXPECT_THROW(tools::resolver::resolve<Counter>(), std::runtime_error);
}

}  // namespace
