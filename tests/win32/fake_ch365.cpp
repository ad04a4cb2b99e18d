// A stand-in for "CH365DLL.DLL" for the Windows tests under Wine: the export
// names of the PCI interface library over a number of cards that exist only
// as far as the library's own functions go. Opening a card hands out a handle
// of a temporary file; the driver requests (DeviceIoControl) then fail under
// Wine, and no device interface of the driver's class exists, so a test sees
// the bring-up's I/O writes and its failure paths, not blocks.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace {

constexpr int kMaxCards = 16;
constexpr int kMaxWrites = 4096;

std::atomic<int> g_cards{0};
HANDLE g_handles[kMaxCards];
std::atomic<int> g_open_count{0};

struct Write {
  ULONG index, address, value;
};
Write g_writes[kMaxWrites];
std::atomic<int> g_write_count{0};

}  // namespace

extern "C" {

HANDLE WINAPI CH365mOpenDevice(ULONG index, BOOL, BOOL) {
  if (index >= static_cast<ULONG>(g_cards.load()) || index >= kMaxCards)
    return INVALID_HANDLE_VALUE;
  if (g_handles[index] == nullptr || g_handles[index] == INVALID_HANDLE_VALUE) {
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    char file[MAX_PATH];
    std::snprintf(file, sizeof file, "%squelltap-fake-card-%lu-%lu.dev", folder,
                  GetCurrentProcessId(), index);
    g_handles[index] =
        CreateFileA(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  }
  if (g_handles[index] != INVALID_HANDLE_VALUE) g_open_count.fetch_add(1);
  return g_handles[index];
}

VOID WINAPI CH365mCloseDevice(ULONG index) {
  if (index >= kMaxCards || g_handles[index] == nullptr || g_handles[index] == INVALID_HANDLE_VALUE)
    return;
  CloseHandle(g_handles[index]);
  g_handles[index] = nullptr;
  g_open_count.fetch_sub(1);
}

BOOL WINAPI CH365mGetIoBaseAddr(ULONG index, PVOID address) {
  if (index >= static_cast<ULONG>(g_cards.load()) || address == nullptr) return FALSE;
  *static_cast<ULONG*>(address) = 0xE000 + 0x100 * index;
  return TRUE;
}

BOOL WINAPI CH365mGetMemBaseAddr(ULONG index, PVOID address) {
  if (index >= static_cast<ULONG>(g_cards.load()) || address == nullptr) return FALSE;
  *static_cast<ULONG*>(address) = 0xF0000000u + 0x10000u * index;
  return TRUE;
}

BOOL WINAPI CH365mWriteIoByte(ULONG index, PVOID address, ULONG value) {
  if (index >= static_cast<ULONG>(g_cards.load())) return FALSE;
  const int n = g_write_count.fetch_add(1);
  if (n < kMaxWrites) {
    g_writes[n] = {index, static_cast<ULONG>(reinterpret_cast<uintptr_t>(address)), value & 0xFF};
  }
  return TRUE;
}

// ---- Control for the tests ---------------------------------------------------------

void WINAPI FakeCh365_SetCards(int count) {
  g_cards.store(count < 0 ? 0 : count > kMaxCards ? kMaxCards : count);
}

// Writes of `value` to `address` of card `index` so far.
int WINAPI FakeCh365_CountWrites(ULONG index, ULONG address, ULONG value) {
  int count = 0;
  const int n = g_write_count.load() < kMaxWrites ? g_write_count.load() : kMaxWrites;
  for (int i = 0; i < n; ++i) {
    if (g_writes[i].index == index && g_writes[i].address == address && g_writes[i].value == value)
      ++count;
  }
  return count;
}

int WINAPI FakeCh365_OpenCount() { return g_open_count.load(); }

}  // extern "C"
