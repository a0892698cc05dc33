#include "search.h"

#include <cstring>
#include <new>

#include "prompts.h"
#include "resource.h"

using velmora::kTableSize;
using velmora::ReportFailure;

namespace {

// The library's search procedure carries no context, so what it finds is staged here; only the thread that runs
// the search touches it, one search at a time.
DEVICEENTRY g_staged[kTableSize];
int g_staged_count = 0;
// The Cancel of the search that runs, if it offers one.
const std::atomic<bool>* g_cancel = nullptr;

bool SearchCancelled() { return g_cancel != nullptr && g_cancel->load(); }

// Stops a query of the search when Cancel is pressed.
int32_t DSC_CALL QueryProgress(uint32_t, int32_t, int32_t, int32_t) { return SearchCancelled() ? 0 : 1; }

constexpr int32_t kSearchTimeoutMs = 1000;
constexpr int32_t kSearchRetries = 4;
constexpr uint32_t kBroadcastTarget = 0xFFFFFFFF;

}  // namespace

int32_t DSC_CALL SearchCallback(DSINFO* info) {
  if (SearchCancelled()) return 0;
  if (info == nullptr) return 1;
  if (info->model != velmora::kModelListed && info->model != velmora::kModelKept) return 1;
  std::memcpy(&g_staged[g_staged_count].info, info, sizeof(DSINFO));
  ++g_staged_count;
  return g_staged_count >= kTableSize ? 0 : 1;
}

// Steps 4 and 5: port 1's line settings into a new buffer, then its interface type.
bool ReadPortSettings(QWidget* parent, DEVICEENTRY& entry) {
  entry.serial = new SERIALIOCTLINFO();
  int32_t r = dsc_GetSerialIOCtl(entry.session, 1, 1, entry.serial);
  if (r != DSC_OK) {
    if (!SearchCancelled()) ReportFailure(parent, "dsc_GetSerialIOCtl", r);
    return false;
  }
  r = dsc_GetSerialInterface(entry.session, 1, 1, &entry.interface_type);
  if (r != DSC_OK) {
    if (!SearchCancelled()) ReportFailure(parent, "dsc_GetSerialInterface", r);
    return false;
  }
  return true;
}

CSearchTask::CSearchTask(QWidget* parent) : parent_(parent) { g_staged_count = 0; }

int CSearchTask::Search(int mode, DEVICEENTRY* table, uint32_t address, const std::atomic<bool>* cancel) {
  cancel_ = cancel;
  g_cancel = cancel;
  struct Forget {
    ~Forget() { g_cancel = nullptr; }
  } forget;
  dsc_SetSearchOpt(kSearchTimeoutMs, kSearchRetries);
  const uint32_t target = mode == kByAddress ? address : kBroadcastTarget;
  const int32_t r = dsc_EnumSearch(static_cast<int32_t>(target), SearchCallback);
  if (Cancelled()) return kCancelled;
  if (r != DSC_OK) {
    ReportFailure(parent_, "dsc_EnumSearch", r);
    return -1;
  }
  if (g_staged_count == 0) {
    velmora::ShowMessage(parent_, velmora::kNothingFound, velmora::MessageKind::kWarning);
    return -1;
  }
  for (int i = 0; i < g_staged_count; ++i) {
    if (!Fill(g_staged[i])) return Cancelled() ? kCancelled : -1;
    std::memcpy(&table[i], &g_staged[i], sizeof(DEVICEENTRY));
  }
  return g_staged_count;
}

// Attaches the staged device and runs its queries. On failure the buffers and the session it got are given back,
// since nothing else will ever own them.
bool CSearchTask::Fill(DEVICEENTRY& staged) {
  // What an earlier search left here belongs to the view's table by now.
  const DSINFO info = staged.info;
  std::memset(&staged, 0, sizeof staged);
  staged.info = info;

  if (Cancelled()) return false;
  int32_t r = dsc_Attach(&staged.info, &staged.session);
  if (r != DSC_OK) {
    ReportFailure(parent_, "dsc_Attach", r);
    return false;
  }
  // With a Cancel offered, a query that waits for a silent device can be stopped.
  if (cancel_ != nullptr) dsc_LibSetProc(staged.session, QueryProgress, 0);
  const char* failed = nullptr;
  int32_t got = 0;
  staged.ifconfig = new IFCONFIGINFO();
  if ((r = dsc_GetIfConfig(staged.session, 1, &got, staged.ifconfig)) != DSC_OK) {
    failed = "dsc_GetIfConfig";
  } else if ((r = dsc_GetIPConfig(staged.session, 255, &staged.ip_mode)) != DSC_OK) {
    failed = "dsc_GetIPConfig";
  } else if (!ReadPortSettings(parent_, staged)) {
    // It has shown its own message.
  } else if ((r = dsc_GetName(staged.session, staged.name)) != DSC_OK) {
    failed = "dsc_GetName";
  } else if ((r = dsc_GetEnvironmentMode(staged.session, &staged.env_mode)) != DSC_OK) {
    failed = "dsc_GetEnvironmentMode";
  } else if (staged.kernel = new KERNELINFO(); (r = dsc_GetKernelInfo(staged.session, staged.kernel)) != DSC_OK) {
    failed = "dsc_GetKernelInfo";
  } else if (staged.apinfo = new APINFO(); (r = dsc_GetAPInfo(staged.session, staged.apinfo)) != DSC_OK) {
    failed = "dsc_GetAPInfo";
  } else {
    staged.name[velmora::kNameSize - 1] = '\0';
    if (cancel_ != nullptr) dsc_LibSetProc(staged.session, nullptr, 0);
    if (!Cancelled()) return true;
  }
  // A query stopped by Cancel is no failure to report.
  if (failed != nullptr && !Cancelled()) ReportFailure(parent_, failed, r);
  dsc_Detach(staged.session);
  ReleaseEntry(staged);
  return false;
}

namespace velmora {
int StagedCount() { return g_staged_count; }
const DEVICEENTRY& Staged(int index) { return g_staged[index]; }
}  // namespace velmora
