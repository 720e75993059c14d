#pragma once
// How much of the model's context a transcript may fill, and how part
// summaries are grouped when combining them all at once would not fit.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorvane::summarization {

struct TokenBudget {
    std::uint32_t overhead = 0;   // the template's system text, the answer and a margin
    std::uint32_t available = 0;  // what is left for the transcript, less 5 %
};

// The estimate of `system_text`, plus `max_tokens` and 50, set against the
// context; 0 available when the context is no larger than the overhead.
TokenBudget token_budget(std::string_view system_text, std::uint32_t ctx_size, std::uint32_t max_tokens);

// The answer limit of one part request: half the model's, at most 768.
std::uint32_t part_max_tokens(std::uint32_t max_tokens);

// Consecutive groups of part summaries (as index ranges [first, last)) whose
// combining request fits `available`. A summary that does not fit even alone
// forms a group of its own (its request is then cut). When no two neighbours
// fit together, pairs are formed anyway so each round halves the count and
// the rounds end.
struct SummaryGroup {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const SummaryGroup&) const = default;
};
std::vector<SummaryGroup> group_for_combining(std::string_view system, std::span<const std::string> summaries,
                                              const std::optional<std::string>& language, std::uint32_t available);

}  // namespace quorvane::summarization
