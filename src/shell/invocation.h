#pragma once
// One call of the page: a command name, its arguments and a responder that
// answers it exactly once, from any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/result.h"
#include "shell/channel.h"
#include "platform/json.h"
#include "shell/json.h"

namespace shell {

class App;

class Responder {
public:
    virtual ~Responder() = default;
    // The first answer counts; later ones are dropped.
    virtual void resolve(Json value) = 0;
    virtual void reject(Json error) = 0;
};

struct Invocation {
    std::string command;
    Json args = Json::object();
    std::string window = "main";  // label of the calling window
    std::string origin;           // origin of the calling page
    // Held by the call, so a task that runs on after the program's exit began
    // still has its application.
    std::shared_ptr<App> app;
    std::shared_ptr<Responder> responder;
    // The channels passed as arguments, by the page's channel id.
    std::map<std::uint64_t, std::shared_ptr<Channel>> channels;

    void resolve(Json value) const { responder->resolve(std::move(value)); }
    void reject(const std::string& text) const { responder->reject(Json(text)); }
    template <class T>
    void answer(const lk::Result<T>& result) const {
        if (result.ok()) resolve(Json(result.value()));
        else reject(result.error());
    }
};

}  // namespace shell
