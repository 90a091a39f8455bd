/*
 * Runs postJson on a worker thread and posts its reply through the poster. Both threads share
 * abandon_, which is cleared only after the previous thread was joined, so a new start cannot
 * revive an abandoned exchange.
 */
#include "launcher/app/submit_run.h"

#include <exception>
#include <system_error>
#include <utility>

namespace sonnarius::app {

SubmitRun::~SubmitRun() {
    // Abandoning first keeps the join from waiting out the exchange's time limits.
    abandon();
    join();
}

bool SubmitRun::start(std::string endpoint, std::string payload, SubmitConnection connection, gui::Poster& poster,
                      ReplyHandler onReply, std::string& error) {
    join();
    abandon_.store(false);
    connection.abandon = &abandon_;
    try {
        // The thread owns its data except poster and abandon_, which must both outlive it.
        thread_ = std::thread([endpoint = std::move(endpoint), payload = std::move(payload),
                               connection = std::move(connection), &poster, onReply = std::move(onReply)] {
            SubmitReply reply;
            try {
                reply = postJson(endpoint, payload, connection);
            } catch (const std::exception& e) {
                // The window must still hear of the end, or Submit would stay disabled for good.
                reply.transportError = e.what();
            }
            poster.post([onReply, reply = std::move(reply)] { onReply(reply); });
        });
    } catch (const std::system_error& e) {
        error = std::string("the submission thread cannot be started: ") + e.what();
        return false;
    }
    return true;
}

void SubmitRun::join() {
    if (thread_.joinable()) thread_.join();
}

}  // namespace sonnarius::app
