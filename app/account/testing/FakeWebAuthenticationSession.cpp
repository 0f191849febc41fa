/*
 * Makes sessions that show no page and only note the calls they get in a record shared with the
 * test.
 */
#include "app/account/testing/FakeWebAuthenticationSession.h"

namespace kv::app::testing {
namespace {

class FakeSession final : public WebAuthenticationSession {
public:
    explicit FakeSession(std::shared_ptr<FakeSessions::Record> record) : record_(std::move(record)) {}
    // The list in FakeSessions shares the record, so the flag can be read after the session is
    // gone.
    ~FakeSession() override { record_->destroyed = true; }
    void start() override { ++record_->starts; }
    void present() override { ++record_->presents; }

private:
    std::shared_ptr<FakeSessions::Record> record_;
};

} // namespace

WebAuthenticationSessionFactory FakeSessions::factory() {
    // Captures a plain this: the FakeSessions must outlive the factory's use.
    return [this](WebAuthenticationRequest request) -> std::unique_ptr<WebAuthenticationSession> {
        auto record = std::make_shared<Record>();
        record->request = std::move(request);
        records_.push_back(record);
        return std::make_unique<FakeSession>(record);
    };
}

void FakeSessions::finish(std::expected<std::string, AuthError> outcome) {
    // Needs a recorded session, as last() reads the back of the list.
    last().request.completion(std::move(outcome));
}

} // namespace kv::app::testing
