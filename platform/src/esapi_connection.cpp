#include "esapi_connection.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <tss2/tss2_tctildr.h>

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmir::platform {
namespace {

// The TPM library writes diagnostics of its own, system error texts included, to standard error
// whenever a call fails, and on a machine without a TPM every probe fails. None of that text may
// reach the engine's console or log, so the library's logging is switched off once, before main
// runs, while the process still has one thread: setting the environment later would race with
// its readers in other threads. A TSS2_LOG that a developer set on purpose is kept.
[[maybe_unused]] const bool kLibraryLogSilenced = ::setenv("TSS2_LOG", "all+none", 0) == 0;

// Without a setting the loader would walk its whole default chain on every open (eight library
// lookups, two device nodes, two TCP connects); the resource manager device is the one interface
// a Linux TPM 2.0 always offers, so that alone is tried.
constexpr const char* kDefaultTcti = "device:/dev/tpmrm0";

// "device:/dev/tpmrm0" names its library by a short name; the loader tries that name as a file
// first, and the failed lookup costs about a millisecond per open. The library's full name is
// found at once.
std::string with_library_name(std::string_view conf) {
    const std::size_t colon = conf.find(':');
    const std::string_view name = conf.substr(0, colon);
    if (name.empty() || name.find('/') != std::string_view::npos ||
        name.starts_with("libtss2-tcti-")) {
        return std::string(conf);
    }
    std::string full = "libtss2-tcti-" + std::string(name) + ".so.0";
    if (colon != std::string_view::npos) full.append(conf.substr(colon));
    return full;
}

// The loader opens the TCTI's library for every context and unloads it again when the context
// closes; unmapping it flushes every core's address translations. A reference of our own that is
// never dropped keeps it mapped for the life of the process.
void keep_tcti_library_loaded(std::string_view conf) {
    static std::mutex lock;
    static std::set<std::string, std::less<>> pinned;
    const std::string_view library = conf.substr(0, conf.find(':'));
    const std::lock_guard hold(lock);
    if (library.empty() || pinned.contains(library)) return;
    const std::string& name = *pinned.emplace(library).first;
    (void)::dlopen(name.c_str(), RTLD_NOW | RTLD_NODELETE);
}

}  // namespace

std::unique_ptr<EsapiConnection> EsapiConnection::open(const std::optional<std::string>& tcti) {
    const std::string conf = with_library_name(tcti.value_or(kDefaultTcti));
    keep_tcti_library_loaded(conf);
    TSS2_TCTI_CONTEXT* tcti_context = nullptr;
    if (Tss2_TctiLdr_Initialize(conf.c_str(), &tcti_context) != TSS2_RC_SUCCESS) {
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
