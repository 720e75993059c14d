#pragma once
// The command table and its typed argument binding.
//
// A command is a name, the camelCase keys of its JSON arguments and a handler.
// The handler's parameters say what it needs: a leading `const AppHandlePtr&`
// gets the application handle, a following `AppState&` the shared state, and
// every further parameter one JSON argument, in the order of the keys:
//
//   table.add("rename_session", {"id", "title"},
//             [](AppState& state, std::int64_t id, std::string title) -> TextResult<void> { ... });
//
// Argument types and what the payload must hold (nothing is converted):
//   std::string                 a JSON string; absent or null refused
//   std::optional<std::string>  a JSON string; absent or null gives no value
//   std::int64_t                a JSON integer in the signed 64-bit range
//   std::uint16_t               a JSON integer from 0 to 65535
//   bool                        true or false; absent or null refused
//   std::optional<T>            as T; absent or null gives no value
//
// The handler returns TextResult<T> or Result<T> (the error's display text is
// answered); void answers null, anything else is written as JSON.
#include <array>
#include <cstdint>
#include <format>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/app_handle.hpp"
#include "core/dispatcher.hpp"

namespace quorvane::core {

// What a command body answers: a JSON value or an error text.
using Reply = TextResult<Json>;

// The texts of the binding step.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view inner);
std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string state_not_managed_text(std::string_view field, std::string_view command);

// The JSON reader's rules for one argument type: the value, or the reader's
// description of the mismatch. `value` is null when the key is absent from
// the payload or holds null.
template <class T>
struct ArgReader;

TextResult<std::string> read_text_arg(const Json& value);
TextResult<std::int64_t> read_i64_arg(const Json& value);
TextResult<std::uint16_t> read_u16_arg(const Json& value);
TextResult<bool> read_bool_arg(const Json& value);

template <>
struct ArgReader<std::string> {
    static constexpr bool optional = false;
    static TextResult<std::string> read(const Json& v) { return read_text_arg(v); }
};
template <>
struct ArgReader<std::int64_t> {
    static constexpr bool optional = false;
    static TextResult<std::int64_t> read(const Json& v) { return read_i64_arg(v); }
};
template <>
struct ArgReader<std::uint16_t> {
    static constexpr bool optional = false;
    static TextResult<std::uint16_t> read(const Json& v) { return read_u16_arg(v); }
};
template <>
struct ArgReader<bool> {
    static constexpr bool optional = false;
    static TextResult<bool> read(const Json& v) { return read_bool_arg(v); }
};
template <class T>
struct ArgReader<std::optional<T>> {
    static constexpr bool optional = true;
    static TextResult<std::optional<T>> read(const Json& v) {
        if (v.is_null()) return std::optional<T>{};
        return ArgReader<T>::read(v).transform([](T t) { return std::optional<T>(std::move(t)); });
    }
};

namespace detail {

template <class T>
struct Signature : Signature<decltype(&T::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
    using Result = R;
    using Args = std::tuple<A...>;
};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...)> : Signature<R (C::*)(A...) const> {};
template <class R, class... A>
struct Signature<R (*)(A...)> {
    using Result = R;
    using Args = std::tuple<A...>;
};

template <class T>
inline constexpr bool is_app_param = std::is_same_v<std::remove_cvref_t<T>, AppHandlePtr>;
template <class T>
inline constexpr bool is_state_param = std::is_same_v<T, AppState&>;

// Which supplied parameters lead the list: the handle, then the state.
template <class Tuple>
struct Supplied;
template <class... A>
struct Supplied<std::tuple<A...>> {
    using Padded = std::tuple<A..., void, void>;
    static constexpr bool app = is_app_param<std::tuple_element_t<0, Padded>>;
    static constexpr bool state = is_state_param<std::tuple_element_t<app ? 1 : 0, Padded>>;
};

template <class R>
Reply to_reply(R&& result) {
    if (!result) {
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result.error())>, AppError>) {
            return fail_text(result.error().text());
        } else {
            return fail_text(std::string(std::move(result.error())));
        }
    }
    using V = typename std::remove_cvref_t<R>::value_type;
    if constexpr (std::is_void_v<V>) {
        return Json(nullptr);
    } else if constexpr (requires(const V& v) { v.has_value(); *v; }) {
        return *result ? Json(**result) : Json(nullptr);
    } else {
        return Json(std::move(*result));
    }
}

}  // namespace detail

namespace detail {

template <class T>
TextResult<T> bind_json(std::string_view command, std::string_view key, const InvokePayload& payload) {
    if (std::holds_alternative<std::vector<std::uint8_t>>(payload))
        return fail_text(invalid_args_text(key, command, bytes_payload_text(command, key)));
    static const Json kNull;
    const auto& json = std::get<Json>(payload);
    const Json* value = &kNull;
    if (json.is_object()) {
        auto it = json.find(key);
        if (it != json.end()) value = &*it;
        else if (!ArgReader<T>::optional) return fail_text(invalid_args_text(key, command, missing_key_text(command, key)));
    } else if (!ArgReader<T>::optional) {
        return fail_text(invalid_args_text(key, command, missing_key_text(command, key)));
    }
    auto read = ArgReader<T>::read(*value);
    if (!read) return fail_text(invalid_args_text(key, command, read.error()));
    return read;
}

}  // namespace detail

// The payload's members named by `keys`, read as T... by the rules above, in
// order; the first failure stops the rest and is the result. The command table
// binds its handlers' arguments with it, the shell its own operations'.
template <class... T>
TextResult<std::tuple<T...>> bind_args(std::string_view command, const std::array<std::string_view, sizeof...(T)>& keys,
                                       const InvokePayload& payload) {
    std::tuple<T...> values;
    std::optional<std::string> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (
            [&] {
                if (failure) return;
                auto r = detail::bind_json<T>(command, keys[I], payload);
                if (r) std::get<I>(values) = std::move(*r);
                else failure = std::move(r.error());
            }(),
            ...);
    }(std::index_sequence_for<T...>{});
    if (failure) return fail_text(std::move(*failure));
    return values;
}

// A bound call: the binding step and the body, run on the calling task.
using BoundCommand = std::function<Reply(const AppHandlePtr& app, const InvokePayload& payload)>;

class CommandTable {
public:
    template <class F, std::size_t N>
    void add(std::string name, const std::string_view (&keys)[N], F fn) {
        std::array<std::string_view, N> k;
        std::copy(std::begin(keys), std::end(keys), k.begin());
        add_bound(name, bind(name, k, std::move(fn)));
    }
    template <class F>
    void add(std::string name, F fn) {
        add_bound(name, bind(name, std::array<std::string_view, 0>{}, std::move(fn)));
    }

    bool contains(std::string_view name) const { return commands_.contains(std::string(name)); }
    std::vector<std::string> names() const;

    // Starts the named command as a task on the runtime and returns true; an
    // unknown name returns false and nothing is answered.
    bool dispatch(const AppHandlePtr& app, std::string_view name, InvokePayload payload, Responder respond) const;

private:
    void add_bound(const std::string& name, BoundCommand command);

    template <class F, std::size_t N>
    static BoundCommand bind(std::string name, std::array<std::string_view, N> keys, F fn) {
        using Sig = detail::Signature<F>;
        using Args = typename Sig::Args;
        using S = detail::Supplied<Args>;
        constexpr std::size_t supplied = (S::app ? 1 : 0) + (S::state ? 1 : 0);
        static_assert(std::tuple_size_v<Args> == supplied + N, "one key for each JSON argument");
        return [name = std::move(name), keys, fn = std::move(fn)](const AppHandlePtr& app,
                                                                   const InvokePayload& payload) -> Reply {
            std::shared_ptr<AppState> state;
            if constexpr (S::state) {
                state = app ? app->state() : nullptr;
                if (!state) return fail_text(state_not_managed_text("state", name));
            }
            return call<supplied>(name, keys, fn, app, state, payload,
                                  std::make_index_sequence<std::tuple_size_v<Args> - supplied>{});
        };
    }

    template <std::size_t Supplied, class F, std::size_t N, std::size_t... I>
    static Reply call(const std::string& name, const std::array<std::string_view, N>& keys, const F& fn,
                      const AppHandlePtr& app, const std::shared_ptr<AppState>& state, const InvokePayload& payload,
                      std::index_sequence<I...>) {
        using Args = typename detail::Signature<F>::Args;
        using S = detail::Supplied<Args>;
        auto bound = bind_args<std::remove_cvref_t<std::tuple_element_t<Supplied + I, Args>>...>(name, keys, payload);
        if (!bound) return fail_text(std::move(bound.error()));
        auto invoke = [&](auto&&... json_args) {
            if constexpr (S::app && S::state) return fn(app, *state, std::move(json_args)...);
            else if constexpr (S::app) return fn(app, std::move(json_args)...);
            else if constexpr (S::state) return fn(*state, std::move(json_args)...);
            else return fn(std::move(json_args)...);
        };
        return detail::to_reply(invoke(std::move(std::get<I>(*bound))...));
    }

    std::unordered_map<std::string, std::shared_ptr<const BoundCommand>> commands_;
};

}  // namespace quorvane::core
