/*
 * Maps command names to bound functions and runs them for the pages. dispatch looks a name up,
 * hands the call to a runtime worker and returns at once; the worker later passes the result to
 * the responder as JSON text. The argument readers turn JSON values into typed ones or into error
 * texts built by the helpers at the top. Neither add_bound nor dispatch locks the table here, so
 * commands have to be registered before calls arrive.
 */
#include "core/command_table.hpp"

#include <algorithm>
#include <limits>

#include "core/runtime.hpp"
#include "logging/log.hpp"

namespace quorvane::core {
namespace {

constexpr std::string_view kTarget = "quorvane_lib::core::command_table";

// How the reader names a value it did not expect.
std::string describe_value(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return std::format("integer `{}`", v.dump());
        case Json::value_t::number_float: return std::format("floating point `{}`", v.dump());
        // dump keeps the quotes and escapes, so the text 7 sent where a number belongs reads:
        // invalid type: string "7", expected a signed 64-bit integer.
        case Json::value_t::string: return std::format("string {}", v.dump());
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "unsupported value";
    }
}

std::string invalid_type(const Json& v, std::string_view expected) {
    return std::format("invalid type: {}, expected {}", describe_value(v), expected);
}

std::string invalid_value(const Json& v, std::string_view expected) {
    return std::format("invalid value: {}, expected {}", describe_value(v), expected);
}

constexpr std::string_view kExpectI64 = "a signed 64-bit integer";
constexpr std::string_view kExpectU16 = "an integer from 0 to 65535";

}  // namespace

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner) {
    return std::format("invalid args `{}` for command `{}`: {}", key, command, inner);
}
std::string missing_key_text(std::string_view command, std::string_view key) {
    return std::format("command {} missing required key {}", command, key);
}
std::string bytes_payload_text(std::string_view command, std::string_view key) {
    return std::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key);
}
std::string state_not_managed_text(std::string_view field, std::string_view command) {
    return std::format(
        "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", field,
        command);
}

TextResult<std::string> read_text_arg(const Json& v) {
    if (!v.is_string()) return fail_text(invalid_type(v, "a string"));
    return v.get<std::string>();
}

TextResult<std::int64_t> read_i64_arg(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Compared while still unsigned, because the cast below would turn a larger number
        // negative. 9223372036854775807 passes; 9223372036854775808 is an invalid value, not an
        // invalid type.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail_text(invalid_value(v, kExpectI64));
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return fail_text(invalid_type(v, kExpectI64));
}

TextResult<std::uint16_t> read_u16_arg(const Json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // The range is checked before narrowing, which would otherwise wrap: 65536 would become 0.
        if (u > std::numeric_limits<std::uint16_t>::max()) return fail_text(invalid_value(v, kExpectU16));
        return static_cast<std::uint16_t>(u);
    }
    // The reader keeps non-negative integers unsigned, so a signed one is negative.
    if (v.is_number_integer()) return fail_text(invalid_value(v, kExpectU16));
    return fail_text(invalid_type(v, kExpectU16));
}

TextResult<bool> read_bool_arg(const Json& v) {
    if (!v.is_boolean()) return fail_text(invalid_type(v, "a boolean"));
    return v.get<bool>();
}

void CommandTable::add_bound(const std::string& name, BoundCommand command) {
    // Adding a name again replaces its command. Calls already dispatched share ownership of the
    // earlier one and finish with it.
    commands_[name] = std::make_shared<const BoundCommand>(std::move(command));
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    // Sorted so that the result does not depend on the order in which the container yields its
    // entries.
    std::ranges::sort(out);
    return out;
}

bool CommandTable::dispatch(const AppHandlePtr& app, std::string_view name, InvokePayload payload,
                            Responder respond) const {
    auto it = commands_.find(std::string(name));
    // For an unknown name the responder is never called, so the caller has to answer the page
    // itself when this returns false.
    if (it == commands_.end()) return false;
    // The task outlives this call, so it owns what it uses: the name is copied out of its
    // string_view, and the shared command pointer keeps the function alive.
    runtime().spawn(std::format("command {}", name), [command = it->second, app, name = std::string(name),
                                                      payload = std::move(payload), respond = std::move(respond)] {
        // A placeholder only: it is overwritten either by the command's reply or by the text made
        // from its exception.
        Reply reply = fail_text(std::string());
        try {
            reply = (*command)(app, payload);
        } catch (...) {
            // A body that throws still answers its page once; a lock it held
            // stays marked.
            auto text = describe_exception(std::current_exception());
            logging::error(kTarget, "Command {} failed: {}", name, text);
            reply = fail_text(std::format("Command {} failed: {}", name, text));
        }
        // Both outcomes are sent as JSON text, so an error arrives as a quoted JSON string; the
        // flag tells the two apart.
        if (reply) respond(true, json_text(*reply));
        else respond(false, json_text(Json(reply.error())));
    });
    return true;
}

}  // namespace quorvane::core
