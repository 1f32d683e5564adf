// What every subcommand works with: the global options and, opened on first use,
// the link (or the server that holds it), the client on it, the model description
// and the name-based session.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Client.h"
#include "Description.h"
#include "HubClient.h"
#include "Session.h"
#include "Transport.h"

namespace tolk {

struct GlobalOptions {
    std::string port;
    std::string modelPath;
    unsigned baud = 115200;
    int timeoutMs = 1000;
    bool json = false;
    std::string token;  // for a server; empty: the one its record holds
};

class ToolContext {
  public:
    explicit ToolContext(const GlobalOptions& options) : options_(options) {}

    Client& client();
    // The server the link goes through (--port http://...); nullptr for a link of
    // this process's own.
    HubClient* hub();

    // The description, from --model or, for a program on exec:, from its --describe.
    // Without either: nullptr when not `required`, else an Error saying what to give.
    const Description* model(bool required);

    // The session, with the target's model identifier checked against the description.
    Session& session();

    // Prints one JSON document on stdout when --json was given.
    void emit(const nlohmann::ordered_json& j) const;

    bool json() const { return options_.json; }
    const GlobalOptions& options() const { return options_; }

    // Through a server: tells its pages what this run did (`status`: the exit
    // status). Nothing for a link of one's own.
    void announce(const std::string& command, int status);

    // After an interrupted command: drops what the target still sends, so that the
    // next client finds a quiet line. Nothing when no link was opened.
    void settleLink();

  private:
    GlobalOptions options_;
    std::unique_ptr<Transport> link_;
    std::unique_ptr<HubClient> hub_;
    std::unique_ptr<Client> client_;
    std::optional<Description> model_;
    std::unique_ptr<Session> session_;
};

}  // namespace tolk
