// If one of these fails, the environment is wrong, not the code.
#include <gtest/gtest.h>

#include <ggml-backend.h>
#include <whisper.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

TEST(Environment, WhisperFindsCpuBackend) {
    ggml_backend_load_all();
    bool cpu = false;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        if (ggml_backend_dev_type(ggml_backend_dev_get(i)) == GGML_BACKEND_DEVICE_TYPE_CPU) cpu = true;
    }
    EXPECT_TRUE(cpu);
    // whisper.cpp sees the same CPU backend the recogniser will run on.
    const std::string info = whisper_print_system_info();
    EXPECT_NE(info.find("CPU : "), std::string::npos) << info;
}

TEST(Environment, LlamaServerRuns) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen("llama-server --version 2>&1", "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    std::array<char, 256> buf{};
    while (std::fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    int status = ::pclose(pipe.release());
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("version"), std::string::npos) << out;
}
