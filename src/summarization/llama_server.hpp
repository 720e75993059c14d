#pragma once
// The language-model server manager. Placeholder: the summarization subsystem fills it in.
namespace quorvane::summarization {

class LlamaServer {
public:
    // Stops a running child; with none running it only clears the manager.
    void stop() {}
};

}  // namespace quorvane::summarization
