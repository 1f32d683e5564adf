// A connection that hands the stub a queue of events and keeps what it sends, for the
// packet loop's tests and its fuzz target.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include "stub/Connection.h"

namespace gdbserver {

class ScriptedConnection : public Connection {
  public:
    void push(Event event, std::string bytes = {}) {
        events_.emplace_back(event, std::move(bytes));
    }
    Event receive(std::string& bytes, int) override {
        bytes.clear();
        if (events_.empty()) {
            return Event::Nothing;
        }
        auto [event, data] = events_.front();
        events_.pop_front();
        bytes = data;
        return event;
    }
    void send(std::string_view bytes) override { sent.append(bytes); }
    bool idle() const { return events_.empty(); }
    std::string sent;

  private:
    std::deque<std::pair<Event, std::string>> events_;
};

}  // namespace gdbserver
