/*
 * Creates the connection objects on first use and keeps them for the run: session() draws on
 * client() and model(), and both may go through hub(). A command that fails before asking for one
 * opens nothing. The client made for a server holds a bare pointer to the hub, so the hub must
 * outlive it; the members' declaration order ensures this, as destruction runs in reverse.
 */
#include "ToolContext.h"

#include <chrono>
#include <iostream>

#include "Error.h"
#include "ServerRecord.h"
#include "Subprocess.h"

namespace tolk {

HubClient* ToolContext::hub() {
    if (!hub_ && isServerUrl(options_.port)) {
        hub_ = std::make_unique<HubClient>(options_.port, options_.token,
                                           std::chrono::milliseconds(options_.timeoutMs));
    }
    return hub_.get();
}

Client& ToolContext::client() {
    if (!client_) {
        const std::chrono::milliseconds timeout(options_.timeoutMs);
        if (HubClient* server = hub()) {
            client_ = std::make_unique<Client>(
                [server](const std::vector<uint8_t>& data) { return server->request(data); },
                timeout);
            return *client_;
        }
        // A link a server holds would answer it, not us: say where to go instead.
        if (const std::optional<ServerRecord> holder = serverHolding(options_.port)) {
            throw Error(options_.port + " is held by tolk serve (pid " +
                        std::to_string(holder->pid) + ") at " + holder->url +
                        "; go through it: tolk --port " + holder->url + " ...");
        }
        link_ = openTransport(options_.port, options_.baud);
        client_ = std::make_unique<Client>(*link_, timeout);
    }
    return *client_;
}

// An explicit --model wins over the server's description, and that over a program's own. The
// pointer refers to model_, which is not replaced once set.
const Description* ToolContext::model(bool required) {
    if (!model_) {
        if (!options_.modelPath.empty()) {
            model_ = Description::fromFile(options_.modelPath);
        } else if (HubClient* server = hub()) {
            model_ = Description::fromText(server->descriptionText(),
                                           "the description of the server at " + server->url());
        } else if (options_.port.rfind("exec:", 0) == 0) {
            // Dropping the five characters of "exec:" leaves the command with its options:
            // "exec:sim --speed max" runs "sim --speed max --describe".
            const std::string command = options_.port.substr(5) + " --describe";
            model_ = Description::fromText(tools::runCommand(command, 20000), command);
        } else if (required) {
            throw Error(
                "this command addresses the target by name and needs its model "
                "description: --model FILE (the build writes it next to each "
                "image; a simulator prints it with --describe)");
        } else {
            return nullptr;
        }
    }
    return &*model_;
}

Session& ToolContext::session() {
    if (!session_) {
        session_ = std::make_unique<Session>(client(), *model(true));
    }
    // Runs on every call, not only when the session is created.
    session_->requireModel();
    return *session_;
}

void ToolContext::announce(const std::string& command, int status) {
    // Tests the members directly, because calling hub() or client() here would create them for a
    // run that never used the target.
    if (hub_ && client_) {
        hub_->announce(command +
                       (status == 0 ? "" : " (exit status " + std::to_string(status) + ")"));
    }
}

void ToolContext::settleLink() {
    if (client_) {
        // Called while an interrupt is being handled, so a failing drain must not replace that
        // outcome.
        try {
            client_->drain(std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
        } catch (const Error&) {
        }
    }
}

void ToolContext::emit(const nlohmann::ordered_json& j) const {
    if (options_.json) {
        // The flush lets a reader on a pipe see each document at once.
        std::cout << j.dump() << std::endl;
    }
}

}  // namespace tolk
