// Where each running `tolk serve` says where it is and how to get in: one file per
// listening port in the user's configuration directory
// ($XDG_CONFIG_HOME/tolk/servers/PORT.json, else ~/.config/tolk/servers/), readable by
// the user alone since it holds the token. The command line and the Python client
// take the token from it, and a command that would open a link a server holds is
// told which server to go through.
#pragma once

#include <optional>
#include <string>

namespace tolk {

struct ServerRecord {
    std::string url;  // http://HOST:PORT
    std::string token;
    std::string link;  // the --port the server holds
    long pid = 0;
};

// The dashboard's token, kept across server starts in the user's configuration
// directory (tolk/token, mode 0600 in a folder of 0700) so that a bookmarked or
// reopened page keeps working: read when the file holds one, else (or when `rotate`,
// or when others could read the file) a new one is made and written (a temporary
// file, then a rename). Throws Error when it can be neither read nor written.
std::string keptToken(bool rotate);
std::string keptTokenPath();

// The file for a server listening on `port`.
std::string serverRecordPath(int port);

// Writes the record (a temporary file, then a rename) with mode 0600 in a folder of
// mode 0700 and returns its path. Throws Error.
std::string writeServerRecord(int port, const ServerRecord& record);

// Removes it if it is still this process's.
void removeServerRecord(const std::string& path);

// The record of the server on `port`, when there is one and its process lives.
std::optional<ServerRecord> readServerRecord(int port);

// The live server that holds the link `port` (a device, tcp:HOST:PORT), if any.
std::optional<ServerRecord> serverHolding(const std::string& port);

}  // namespace tolk
