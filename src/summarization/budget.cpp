/*
 * Estimates how much transcript fits beside the prompt and the answer, and groups part summaries
 * greedily by measuring the combining prompt each group would produce.
 */
#include "summarization/budget.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "summarization/prompts.hpp"

namespace quorvane::summarization {

TokenBudget token_budget(std::string_view system_text, std::uint32_t ctx_size, std::uint32_t max_tokens) {
    TokenBudget b;
    // The sums wrap like the rest of the 32-bit token arithmetic.
    b.overhead = estimate_tokens(system_text) + max_tokens + 50u;
    // The unsigned subtraction below would wrap without this check.
    if (ctx_size <= b.overhead) return b;
    // Rounds down: context 4096 and overhead 1000 leave 3096, and 95 % of that is 2941.2, so 2941
    // tokens.
    const double left = std::trunc(static_cast<double>(ctx_size - b.overhead) * 0.95);
    b.available = static_cast<std::uint32_t>(std::clamp(left, 0.0, double(std::numeric_limits<std::uint32_t>::max())));
    return b;
}

std::uint32_t part_max_tokens(std::uint32_t max_tokens) { return std::min<std::uint32_t>(max_tokens / 2, 768); }

std::vector<SummaryGroup> group_for_combining(std::string_view system, std::span<const std::string> summaries,
                                              const std::optional<std::string>& language, std::uint32_t available) {
    auto fits = [&](std::size_t first, std::size_t last) {
        return estimate_tokens(build_combine_prompt(system, summaries.subspan(first, last - first), language).user) <=
               available;
    };
    std::vector<SummaryGroup> groups;
    for (std::size_t first = 0; first < summaries.size();) {
        // The first summary is taken without a check, so the loop advances even past one that is
        // too large.
        std::size_t last = first + 1;
        while (last < summaries.size() && fits(first, last + 1)) ++last;
        groups.push_back({first, last});
        first = last;
    }
    // As many groups as summaries means nothing was merged; five then become [0,2), [2,4), [4,5).
    if (groups.size() == summaries.size() && summaries.size() > 1) {
        groups.clear();
        for (std::size_t first = 0; first < summaries.size(); first += 2)
            groups.push_back({first, std::min(first + 2, summaries.size())});
    }
    return groups;
}

}  // namespace quorvane::summarization
