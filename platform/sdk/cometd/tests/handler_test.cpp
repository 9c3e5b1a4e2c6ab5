/*
 * Runs the handler with one service and two subscribed clients: a message goes in through handle()
 * or submit(), echo_service publishes its data on "/echo" or throws, and the test reads what each
 * recording client was sent. The fixture is built anew for each test, so removals and call counts
 * do not carry over. Within a test the recorded messages pile up, which is why several steps clear
 * them before counting.
 */
#include "platform/sdk/cometd/handler.h"
#include "platform/sdk/cometd/tests/recording_client.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using cometd::testing::recording_client;

// The default data is an empty object, so a lookup such as data["all"] gives null, which reads as
// false.
Json::Value Msg(const std::string& channel,
                const Json::Value& data = Json::Value(Json::objectValue)) {
    Json::Value m(Json::objectValue);
    m["channel"] = channel;
    m["data"] = data;
    return m;
}

// Publishes back what it gets on "/service/echo" (with the sender left out or included as the
// data's "all" says) and fails on "/service/fail".
class echo_service : public cometd::service {
public:
    explicit echo_service(cometd::handler& h) : handler_(h) {
        subscribe("/service/echo");
        subscribe("/service/fail");
    }
    void message(const std::shared_ptr<cometd::client>&, const Json::Value& m) override {
        // Counted before the failure below, so a message that ends in the exception counts too.
        ++calls;
        if (m["channel"].asString() == "/service/fail")
            throw std::runtime_error("Unknown command.");
        handler_.publish("/echo", m["data"], m["data"]["all"].asBool());
    }
    int calls = 0;

private:
    cometd::handler& handler_;
};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        h.add_service(svc);
        h.add_client(a);
        h.add_client(b);
        for (auto& c : {a, b})
            h.handle(c, [] {
                Json::Value s;
                s["channel"] = "/meta/subscribe";
                s["subscription"] = "/echo";
                return s;
            }());
    }
    // Declared before svc, whose initializer takes a reference to it: members are built in this
    // order and destroyed in reverse.
    cometd::handler h;
    std::shared_ptr<echo_service> svc = std::make_shared<echo_service>(h);
    std::shared_ptr<recording_client> a = std::make_shared<recording_client>("a");
    std::shared_ptr<recording_client> b = std::make_shared<recording_client>("b");
};

TEST_F(HandlerTest, IncludeSenderDecidesWhetherTheSenderGetsThePublication) {
    struct Case {
        bool include_sender;
        size_t to_sender;
        size_t to_other;
    };
    for (const Case& c : {Case{false, 0, 1}, Case{true, 1, 1}}) {
        a->clear();
        b->clear();
        Json::Value data;
        data["all"] = c.include_sender;
        h.handle(a, Msg("/service/echo", data));
        EXPECT_EQ(a->messages().size(), c.to_sender) << c.include_sender;
        // ASSERT, not EXPECT, since the lines below index the first message and must not run on an
        // empty list.
        ASSERT_EQ(b->messages().size(), c.to_other) << c.include_sender;
        EXPECT_EQ(b->messages()[0]["channel"].asString(), "/echo");
        EXPECT_EQ(b->messages()[0]["data"]["all"].asBool(), c.include_sender);
    }
    // Outside a handled message nobody counts as the sender.
    a->clear();
    b->clear();
    h.publish("/echo", Json::Value(1), false);
    EXPECT_EQ(a->messages().size(), 1u);
    EXPECT_EQ(b->messages().size(), 1u);
}

TEST_F(HandlerTest, PublishingOffSendsNothingAndUnsubscribedClientsGetNothing) {
    h.set_publishing(false);
    h.publish("/echo", Json::Value(1), true);
    EXPECT_TRUE(a->messages().empty());
    h.set_publishing(true);
    Json::Value unsub;
    unsub["channel"] = "/meta/unsubscribe";
    unsub["subscription"] = "/echo";
    h.handle(b, unsub);
    h.publish("/echo", Json::Value(2), true);
    // One, not two: the publication made while publishing was off is dropped, not kept for later.
    EXPECT_EQ(a->messages().size(), 1u);
    EXPECT_TRUE(b->messages().empty());
    EXPECT_FALSE(b->deliver("/echo", Json::Value(3)));
    EXPECT_TRUE(a->deliver("/echo", Json::Value(3)));
}

TEST_F(HandlerTest, AFailingServiceAnswersTheSenderAloneUnsuccessfully) {
    Json::Value m = Msg("/service/fail");
    m["id"] = "7";
    h.handle(a, m);
    ASSERT_EQ(a->messages().size(), 1u);
    const Json::Value reply = a->messages()[0];
    EXPECT_EQ(reply["channel"].asString(), "/service/fail");
    EXPECT_FALSE(reply["successful"].asBool());
    EXPECT_EQ(reply["error"].asString(), "Unknown command.");
    EXPECT_EQ(reply["id"].asString(), "7");
    EXPECT_TRUE(b->messages().empty());
}

TEST_F(HandlerTest, SubmittedMessagesRunInOrderOnTheWorkerAndRemovedPartsAreForgotten) {
    Json::Value data;
    data["all"] = true;
    for (int i = 0; i < 3; ++i) {
        data["n"] = i;
        h.submit(a, Msg("/service/echo", data));
    }
    // The checks below count on drain() returning only once the three submitted messages have been
    // handled.
    h.drain();
    auto got = b->messages();
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(got[i]["data"]["n"].asInt(), i);

    h.remove_service(svc);
    h.handle(a, Msg("/service/echo", data));
    // Still 3, from the submitted messages: the one just handled no longer reaches the removed
    // service.
    EXPECT_EQ(svc->calls, 3);
    h.remove_client("b");
    // Drops the three echoes from before the removal, so anything found after the publication
    // would be new.
    b->clear();
    h.publish("/echo", Json::Value(1), true);
    EXPECT_TRUE(b->messages().empty());
}

}  // namespace
