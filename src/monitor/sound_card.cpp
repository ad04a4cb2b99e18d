// The sound-card context and its two threads. The wave input serves only as
// a 20 ms clock: for every input buffer it completes, the input thread fills
// one output block (from the play file, else the monitor buffer of the
// listened line, else silence) and hands it to the output thread through the
// ready list; the output thread copies it into a free output buffer, writes
// that to the wave output and returns the block to the free list.
//
// Lifetime: Start allocates every buffer, block and holder at once, in one
// context; nothing is allocated per tick. Stop posts the quit message to both
// threads and waits until each has left its loop (its `left` event is its
// last touch of the context), then resets and closes both devices (whose
// notices go to queues that still exist) and only then frees the context and
// the queues. A thread that did not leave in time keeps the context alive
// (leaked) rather than have it freed under its feet.
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "codec/coder_states.h"
#include "codec/gsm.h"
#include "core/process.h"
#include "monitor/monitor.h"
#include "monitor/play_file.h"
#include "platform/os.h"

namespace quelltap::monitor {
namespace {

constexpr uint32_t kBlockBytes = kBlockSamples * 4;  // 160 stereo 16-bit frames
constexpr size_t kInputBuffers = 10;
constexpr size_t kLineBlocks = 10;
constexpr size_t kOutputHolders = 10;
// Ticks that may play a monitor buffer the pass has not rewritten since.
constexpr uint32_t kMonitorRepeats = 1;
// The first user message number plus one: "a block is ready".
constexpr uint32_t kBlockReady = 0x401;
// How long Stop waits for a thread to leave its loop (clock time).
constexpr uint32_t kThreadStopMs = 10000;

// One 20 ms output block (CLineData).
struct LineData {
  uint8_t bytes[kBlockBytes] = {};
  LineData* next = nullptr;
};

// A FIFO of blocks under its own lock. No thread holds two list locks, and
// none calls out while holding one.
class BlockList {
 public:
  void PushBack(LineData* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    block->next = nullptr;
    if (tail_ != nullptr) {
      tail_->next = block;
    } else {
      head_ = block;
    }
    tail_ = block;
  }

  LineData* PopFront() {
    std::lock_guard<std::mutex> lock(mutex_);
    LineData* block = head_;
    if (block != nullptr) {
      head_ = block->next;
      if (head_ == nullptr) tail_ = nullptr;
    }
    return block;
  }

 private:
  std::mutex mutex_;
  LineData* head_ = nullptr;  // guarded by mutex_
  LineData* tail_ = nullptr;  // guarded by mutex_
};

struct InputBuffer {
  os::WaveBuffer header;
  uint8_t data[kBlockBytes] = {};
};

// The holder of one wave output buffer (COutWaveHdr); header.user points back.
struct OutWaveHdr {
  os::WaveBuffer header;
  uint8_t data[kBlockBytes] = {};
  OutWaveHdr* next = nullptr;  // output thread's private list
};

struct SoundThread {
  // Created by the thread itself, published before `ready` is set.
  std::atomic<os::MessageQueue> queue{nullptr};
  os::Event ready = nullptr;
  os::Event left = nullptr;  // set as the thread's last act
  bool running = false;      // Start / Stop only
};

struct SoundCardContext {
  InputBuffer input[kInputBuffers];
  // Set by Start once open; read by the threads; cleared by Stop after both
  // threads have left.
  std::atomic<os::WaveDevice> input_device{nullptr};
  std::atomic<os::WaveDevice> output_device{nullptr};
  uint32_t buffer_length = kBlockBytes;
  SoundThread input_thread;
  SoundThread output_thread;

  LineData blocks[kLineBlocks];
  BlockList free_list;
  BlockList ready_list;
  OutWaveHdr holders[kOutputHolders];
  OutWaveHdr* idle_holders = nullptr;  // output thread only
  // Input thread: g_monitor.writes at the last tick, and the ticks since it
  // last changed.
  uint32_t monitor_writes = 0;
  uint32_t monitor_stale_ticks = 0;
};

std::atomic<uint32_t> g_started{0};
std::atomic<uint32_t> g_session{0};

// One step to the wanted parity (odd: started), or none when it has it.
void MoveSession(bool started) {
  uint32_t s = g_session.load(std::memory_order_seq_cst);
  while ((s & 1u) != (started ? 1u : 0u) &&
         !g_session.compare_exchange_weak(s, s + 1, std::memory_order_seq_cst)) {
  }
}

SoundCardContext* g_context = nullptr;  // Start / Stop (application thread)
std::atomic<uint32_t> g_filled_blocks{0};

void FillBlock(SoundCardContext& c, LineData& block) {
  // A card that stalls, a box unplugged or a line beyond the card's lines
  // leaves the buffer as it was. The two clocks drift, so a block may be
  // heard twice, but not a third time.
  const uint32_t writes = g_monitor.writes.load(std::memory_order_acquire);
  if (writes != c.monitor_writes) {
    c.monitor_stale_ticks = 0;
  } else if (c.monitor_stale_ticks <= kMonitorRepeats) {
    ++c.monitor_stale_ticks;
  }
  c.monitor_writes = writes;
  const bool fresh = c.monitor_stale_ticks <= kMonitorRepeats;
  uint8_t frame[codec::kRecordFrameBytes];
  switch (ReadPlayFrame(frame)) {
    case PlayRead::kFrame: {
      int16_t samples[kBlockSamples];
      codec::DecodePlayFrame(frame, samples);
      for (size_t i = 0; i < kBlockSamples; ++i) {
        const int16_t pair[2] = {samples[i], samples[i]};
        std::memcpy(block.bytes + 4 * i, pair, sizeof pair);
      }
      return;
    }
    case PlayRead::kEnded: std::memset(block.bytes, 0, kBlockBytes); return;
    case PlayRead::kNoFile: break;
  }
  if (fresh && g_monitor.listened_line.load(std::memory_order_relaxed) != kNoLine) {
    // The pass may be rewriting the buffer: a tick may mix two blocks.
    for (size_t i = 0; i < kBlockSamples; ++i) {
      const uint32_t word = g_monitor.frames[i].load(std::memory_order_relaxed);
      const int16_t pair[2] = {static_cast<int16_t>(word & 0xFFFFu),
                               static_cast<int16_t>(word >> 16)};
      std::memcpy(block.bytes + 4 * i, pair, sizeof pair);
    }
    return;
  }
  std::memset(block.bytes, 0, kBlockBytes);
}

void Requeue(SoundCardContext& c, os::WaveBuffer* buffer) {
  os::WaveInQueue(c.input_device.load(std::memory_order_acquire), buffer);
}

void OnInputDone(SoundCardContext& c, os::WaveBuffer* buffer) {
  if (buffer == nullptr) return;
  LineData* block = buffer->recorded == c.buffer_length ? c.free_list.PopFront() : nullptr;
  if (block != nullptr) {
    FillBlock(c, *block);
    c.ready_list.PushBack(block);
    os::PostQueueMessage(c.output_thread.queue.load(std::memory_order_acquire), kBlockReady, 0, 0);
    g_filled_blocks.fetch_add(1, std::memory_order_release);
  }
  Requeue(c, buffer);
}

uint32_t InputThread(void* arg) {
  SoundCardContext& c = *static_cast<SoundCardContext*>(arg);
  const os::MessageQueue queue = os::CreateMessageQueue();
  c.input_thread.queue.store(queue, std::memory_order_release);
  os::SetEvent(c.input_thread.ready);
  if (queue != nullptr) {
    for (;;) {
      uint32_t message = 0;
      uintptr_t param1 = 0, param2 = 0;
      os::GetQueueMessage(queue, &message, &param1, &param2);
      if (message == os::kQueueQuit) break;
      if (message == os::kWaveInDone) OnInputDone(c, reinterpret_cast<os::WaveBuffer*>(param1));
    }
  }
  os::SetEvent(c.input_thread.left);
  return 0;
}

// The output thread's private list of free holders.
void ReturnHolder(SoundCardContext& c, OutWaveHdr* holder) {
  holder->next = c.idle_holders;
  c.idle_holders = holder;
}

void OnBlockReady(SoundCardContext& c) {
  LineData* block = c.ready_list.PopFront();
  if (block == nullptr) return;
  // With no holder free the block is dropped.
  if (OutWaveHdr* holder = c.idle_holders) {
    c.idle_holders = holder->next;
    std::memcpy(holder->data, block->bytes, kBlockBytes);
    if (!os::WaveOutWrite(c.output_device.load(std::memory_order_acquire), &holder->header)) {
      ReturnHolder(c, holder);
    }
  }
  c.free_list.PushBack(block);
}

void OnOutputDone(SoundCardContext& c, os::WaveBuffer* buffer) {
  if (buffer == nullptr) return;
  ReturnHolder(c, static_cast<OutWaveHdr*>(buffer->user));
}

uint32_t OutputThread(void* arg) {
  SoundCardContext& c = *static_cast<SoundCardContext*>(arg);
  const os::MessageQueue queue = os::CreateMessageQueue();
  for (OutWaveHdr& holder : c.holders) ReturnHolder(c, &holder);
  c.output_thread.queue.store(queue, std::memory_order_release);
  os::SetEvent(c.output_thread.ready);
  if (queue != nullptr) {
    for (;;) {
      uint32_t message = 0;
      uintptr_t param1 = 0, param2 = 0;
      os::GetQueueMessage(queue, &message, &param1, &param2);
      if (message == os::kQueueQuit) break;
      if (message == kBlockReady) OnBlockReady(c);
      if (message == os::kWaveOutDone) OnOutputDone(c, reinterpret_cast<os::WaveBuffer*>(param2));
    }
  }
  os::SetEvent(c.output_thread.left);
  return 0;
}

void InitBuffer(os::WaveBuffer& header, uint8_t* data, void* user) {
  header.data = data;
  header.length = kBlockBytes;
  header.recorded = 0;
  header.user = user;
  header.flags = 0;
}

SoundCardContext* CreateContext() {
  auto* c = new (std::nothrow) SoundCardContext;
  if (c == nullptr) return nullptr;
  c->input_thread.ready = os::CreateEvent(true, false);
  c->input_thread.left = os::CreateEvent(true, false);
  c->output_thread.ready = os::CreateEvent(true, false);
  c->output_thread.left = os::CreateEvent(true, false);
  for (InputBuffer& b : c->input) InitBuffer(b.header, b.data, nullptr);
  for (OutWaveHdr& h : c->holders) InitBuffer(h.header, h.data, &h);
  for (LineData& block : c->blocks) c->free_list.PushBack(&block);
  return c;
}

void FreeContext(SoundCardContext* c) {
  os::DestroyMessageQueue(c->input_thread.queue.load(std::memory_order_acquire));
  os::DestroyMessageQueue(c->output_thread.queue.load(std::memory_order_acquire));
  os::CloseEvent(c->input_thread.ready);
  os::CloseEvent(c->input_thread.left);
  os::CloseEvent(c->output_thread.ready);
  os::CloseEvent(c->output_thread.left);
  delete c;
}

// Starts a thread and waits until its queue exists, so that the devices
// opened next have somewhere to send their notices.
bool StartSoundThread(SoundThread& t, os::ThreadProc proc, SoundCardContext* c, const char* name) {
  if (t.ready == nullptr || t.left == nullptr || !os::StartThread(proc, c, 0, name)) return false;
  t.running = true;
  os::WaitEvent(t.ready, os::kInfinite);
  return t.queue.load(std::memory_order_acquire) != nullptr;
}

// True once the thread is known to be out of its loop.
bool StopSoundThread(SoundThread& t) {
  if (!t.running) return true;
  t.running = false;
  os::PostQueueMessage(t.queue.load(std::memory_order_acquire), os::kQueueQuit, 0, 0);
  return os::WaitEvent(t.left, kThreadStopMs);
}

}  // namespace

void Start() {
  g_started.store(1);
  MoveSession(true);
  g_filled_blocks.store(0);
  if (g_context == nullptr) g_context = CreateContext();
  SoundCardContext* c = g_context;
  if (c == nullptr) {
    os::Log("\nGlobalAlloc buffers failed");
    return;
  }
  if (!StartSoundThread(c->input_thread, InputThread, c, "monitor-input")) {
    core::SetCardError("Compress: CreateThread() error");
    return;
  }
  if (!StartSoundThread(c->output_thread, OutputThread, c, "monitor-output")) {
    core::SetCardError("Decompress: CreateThread() error");
    return;
  }
  const os::WaveDevice input = os::OpenWaveIn(c->input_thread.queue.load());
  if (input == nullptr) {
    core::SetCardError("No Sound Device");
    return;
  }
  c->input_device.store(input, std::memory_order_release);
  for (InputBuffer& b : c->input) os::WaveInQueue(input, &b.header);
  const os::WaveDevice output = os::OpenWaveOut(c->output_thread.queue.load());
  if (output == nullptr) {
    core::SetCardError("open waveOutOpen failed");
    return;
  }
  c->output_device.store(output, std::memory_order_release);
  os::WaveInStart(input);
}

void Stop() {
  if (g_started.exchange(0) == 0) return;
  // Before the play file is closed below: a start that attaches one after
  // that close sees the move and takes its file back.
  MoveSession(false);
  SoundCardContext* c = g_context;
  g_context = nullptr;
  if (c != nullptr) {
    const bool input_left = StopSoundThread(c->input_thread);
    const bool output_left = StopSoundThread(c->output_thread);
    if (input_left && output_left) {
      if (os::WaveDevice input = c->input_device.exchange(nullptr)) {
        os::WaveReset(input);
        os::WaveClose(input);
      }
      if (os::WaveDevice output = c->output_device.exchange(nullptr)) {
        os::WaveReset(output);
        os::WaveClose(output);
      }
      FreeContext(c);
    }
  }
  // Nothing reads the play file once the input thread is gone; a handle kept
  // open past Kv_ReleaseCard would outlive the library.
  ClosePlayFile();
}

uint32_t Session() { return g_session.load(std::memory_order_seq_cst); }

uint32_t FilledBlocks() { return g_filled_blocks.load(std::memory_order_acquire); }

}  // namespace quelltap::monitor
