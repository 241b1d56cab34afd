#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tss2/tss2_esys.h>

namespace velmir::platform {

// One ESAPI context over one TCTI, both released together.
class EsapiConnection {
  public:
    // None when the TCTI cannot be loaded or does not connect.
    [[nodiscard]] static std::unique_ptr<EsapiConnection> open(
        const std::optional<std::string>& tcti);

    EsapiConnection(const EsapiConnection&) = delete;
    EsapiConnection& operator=(const EsapiConnection&) = delete;
    ~EsapiConnection();

    [[nodiscard]] ESYS_CONTEXT* context() const { return context_; }

    // Whether the TPM answers a capability query.
    [[nodiscard]] bool answers() const;

    // The library marshals every command into one buffer of the context and receives the
    // response into the same buffer, which it frees unwiped when the context closes; a response
    // that carried a secret stays there until the next command overwrites it. This runs a
    // command that changes nothing in the TPM, a hash of 1,024 zero bytes, whose command bytes
    // cover far more of the buffer than any response this system receives.
    void overwrite_exchange_buffer() const;

  private:
    EsapiConnection(TSS2_TCTI_CONTEXT* tcti, ESYS_CONTEXT* context)
        : tcti_(tcti), context_(context) {}
    TSS2_TCTI_CONTEXT* tcti_;
    ESYS_CONTEXT* context_;
};

// A transient object loaded into the TPM, flushed when the holder goes.
class TransientObject {
  public:
    TransientObject(ESYS_CONTEXT* context, ESYS_TR handle) : context_(context), handle_(handle) {}
    TransientObject(const TransientObject&) = delete;
    TransientObject& operator=(const TransientObject&) = delete;
    ~TransientObject() { Esys_FlushContext(context_, handle_); }
    [[nodiscard]] ESYS_TR handle() const { return handle_; }

  private:
    ESYS_CONTEXT* context_;
    ESYS_TR handle_;
};

// Frees what ESAPI allocated for an output.
struct EsysFree {
    void operator()(void* p) const { Esys_Free(p); }
};
template <typename T>
using EsysPtr = std::unique_ptr<T, EsysFree>;

}  // namespace velmir::platform
