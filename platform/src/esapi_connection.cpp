#include "esapi_connection.hpp"

#include <stdlib.h>
#include <tss2/tss2_tctildr.h>

namespace velmir::platform {
namespace {

// The TPM library writes diagnostics of its own, system error texts included, to standard error
// whenever a call fails, and on a machine without a TPM every probe fails. None of that text may
// reach the engine's console or log, so the library's logging is switched off once, before main
// runs, while the process still has one thread: setting the environment later would race with
// its readers in other threads. A TSS2_LOG that a developer set on purpose is kept.
[[maybe_unused]] const bool kLibraryLogSilenced = ::setenv("TSS2_LOG", "all+none", 0) == 0;

}  // namespace

std::unique_ptr<EsapiConnection> EsapiConnection::open(const std::optional<std::string>& tcti) {
    TSS2_TCTI_CONTEXT* tcti_context = nullptr;
    if (Tss2_TctiLdr_Initialize(tcti ? tcti->c_str() : nullptr, &tcti_context) != TSS2_RC_SUCCESS) {
        return nullptr;
    }
    ESYS_CONTEXT* context = nullptr;
    if (Esys_Initialize(&context, tcti_context, nullptr) != TSS2_RC_SUCCESS) {
        Tss2_TctiLdr_Finalize(&tcti_context);
        return nullptr;
    }
    return std::unique_ptr<EsapiConnection>(new EsapiConnection(tcti_context, context));
}

EsapiConnection::~EsapiConnection() {
    Esys_Finalize(&context_);
    Tss2_TctiLdr_Finalize(&tcti_);
}

bool EsapiConnection::answers() const {
    TPMI_YES_NO more = TPM2_NO;
    TPMS_CAPABILITY_DATA* data = nullptr;
    const TSS2_RC rc =
        Esys_GetCapability(context_, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE,
                           TPM2_CAP_TPM_PROPERTIES, TPM2_PT_FAMILY_INDICATOR, 1, &more, &data);
    const EsysPtr<TPMS_CAPABILITY_DATA> owned(data);
    return rc == TSS2_RC_SUCCESS;
}

void EsapiConnection::overwrite_exchange_buffer() const {
    TPM2B_MAX_BUFFER zeros{};
    zeros.size = sizeof zeros.buffer;
    TPM2B_DIGEST* digest = nullptr;
    TPMT_TK_HASHCHECK* ticket = nullptr;
    (void)Esys_Hash(context_, ESYS_TR_NONE, ESYS_TR_NONE, ESYS_TR_NONE, &zeros, TPM2_ALG_SHA256,
                    ESYS_TR_RH_NULL, &digest, &ticket);
    const EsysPtr<TPM2B_DIGEST> owned_digest(digest);
    const EsysPtr<TPMT_TK_HASHCHECK> owned_ticket(ticket);
}

}  // namespace velmir::platform
