// serve: the dashboard, on the link the global options name.
#include <memory>

#include "Error.h"
#include "HubClient.h"
#include "ServeCommand.h"
#include "Subcommands.h"

namespace tolk {

// CLI11 writes into the options while it parses, and the callback runs after this function has
// returned. Both need the object to outlive this call, so the callback holds a shared pointer to
// it.
void addServeCommand(CLI::App& app, Subcommands& subs) {
    auto options = std::make_shared<ServeOptions>();
    auto* serve = app.add_subcommand(
        "serve", "serve the dashboard: the target in a browser, one link shared by every tab");
    serve->add_option("--listen", options->listen,
                      "HOST:PORT to listen on (default 127.0.0.1:8080; 0 as PORT: any free one)");
    serve->add_flag("--new-token", options->newToken,
                    "make a new token (the old URL stops working); by default the one kept in "
                    "the user's configuration directory (tolk/token) is used again");
    serve->add_option("--sets", options->setsFolder,
                      "folder of the parameter sets the page saves and loads by name (default "
                      "$XDG_DATA_HOME/tolk/sets, else ~/.local/share/tolk/sets)");
    subs.on(serve, [options](ToolContext& tool) {
        parseListen(options->listen);  // a bad address before the description is read
        // Comes before tool.model(), so a server URL is refused without the model description
        // being asked for.
        if (isServerUrl(tool.options().port)) {
            throw UsageError(
                "tolk serve holds a link of its own: --port names a device, "
                "tcp:HOST:PORT or exec:COMMAND");
        }
        const GlobalOptions& g = tool.options();
        // The global options have their final values only once parsing is done, so they are copied
        // here and not at registration.
        options->port = g.port;
        options->baud = g.baud;
        options->timeoutMs = g.timeoutMs;
        // The result of runServe becomes the result of the callback, where other subcommands
        // return a plain 0.
        return runServe(*options, *tool.model(true));
    });
}

}  // namespace tolk
