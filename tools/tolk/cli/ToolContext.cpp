#include "ToolContext.h"

#include <chrono>
#include <iostream>

#include "Error.h"
#include "Subprocess.h"

namespace tolk {

Client& ToolContext::client() {
    if (!client_) {
        link_ = openTransport(options_.port, options_.baud);
        client_ = std::make_unique<Client>(*link_, std::chrono::milliseconds(options_.timeoutMs));
    }
    return *client_;
}

const Description* ToolContext::model(bool required) {
    if (!model_) {
        if (!options_.modelPath.empty()) {
            model_ = Description::fromFile(options_.modelPath);
        } else if (options_.port.rfind("exec:", 0) == 0) {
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
    session_->requireModel();
    return *session_;
}

void ToolContext::settleLink() {
    if (client_) {
        try {
            client_->drain(std::chrono::milliseconds(100), std::chrono::milliseconds(2000));
        } catch (const Error&) {
        }
    }
}

void ToolContext::emit(const nlohmann::ordered_json& j) const {
    if (options_.json) {
        std::cout << j.dump() << std::endl;
    }
}

}  // namespace tolk
