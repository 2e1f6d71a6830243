#pragma once
// Writes a session as a script that replays it exactly (--record FILE): a header saying how the
// session started (seed, scene, screen size, time limit, advert mode and every stored setting),
// then each frame's time step, the input events that frame took and the script's game-side
// commands, in the order the frame met them. Each frame is written as it ends, so a session
// cut off at any point still replays up to its last whole frame, and so does one that the disk
// could take no more of.
//
// The session's HTTP exchanges are recorded as they end, with their answers (a credential in a
// reply as zeros of its length), and so are the reachability test's answers: a replay sends no
// request and believes what the session believed.
//
// A recorder can also keep the session in memory, up to a size (the game keeps the run that set
// the best score that way, without a write each frame); two recorders may run at once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/Math.h"

namespace qf {

class Engine;
class SettingsStore;
struct HttpReply;
struct HttpRequest;
struct InputEvent;
struct ScriptCommand;

class Recorder {
 public:
  struct Start {
    uint64_t seed = 0;
    std::optional<int64_t> date;  // the calendar's start (a daily course is that day's)
    std::string scene;  // empty: the first scene of the build order
    Vec2Int size;
    double maxSeconds = 0;  // 0: none
    std::string adsMode;    // as the script's `ads mode` takes it
    std::string leaderboardUrl;
    bool autoplay = false;
    bool autoplayRuns = false;  // the bot also presses PLAY
  };

  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens `path` and writes the header; false (and an error line) when the file cannot be written.
  // While open, this is the active recorder and it taps the input.
  bool Open(const std::string& path, const Start& start, const SettingsStore& store);
  // The same into memory, up to `maxBytes` (reserved now); past it the recording stops, and Full()
  // says so.
  void OpenInMemory(const Start& start, const SettingsStore& store, size_t maxBytes);
  void Close();
  // The first recorder open (the --record one when there is one); null when none is.
  static Recorder* Active();
  // The memory recorder of this session, where one runs (see SetSession).
  static Recorder* Session();
  static void SetSession(Recorder* recorder);

  // What a memory recording holds: the header and every whole frame so far.
  std::string_view Text() const { return memory_; }
  bool Full() const { return failed_; }
  // A file recording that could not be written on (a full disk): it ends at its last whole frame.
  bool WriteFailed() const { return writeFailed_; }
  // Runs `task` once, after the current frame has been written (a frame's end is whole then);
  // the tasks of one frame run in the order they were given.
  void AfterThisFrame(std::function<void(Recorder&)> task) { afterFrame_.push_back(std::move(task)); }

  // A script command that acts on the game rather than on the input (ads, autoplay, dump), at its
  // place between frames.
  void Command(const ScriptCommand& command);
  // An input event that this frame took.
  void Took(const InputEvent& event);
  // An HTTP exchange that ended this frame, its address as the trace shows it.
  void Answered(const HttpRequest& request, const std::string& url, const HttpReply& reply);
  // An answer of the reachability test this frame.
  void Reached(bool reachable);
  // After a frame of `dt` seconds that ran at screen size `screen`: writes it out and flushes.
  void Frame(double dt, Vec2Int screen);

  // Each open recorder's Command, in opening order.
  static void CommandAll(const ScriptCommand& command);

 private:
  static void AppendNumber(std::string& to, double value);
  void AppendPoint(std::string_view command, Vec2 p);
  void Write(const std::string& text);
  std::string Header(const std::string& path, const Start& start, const SettingsStore& store);
  void Activate();
  bool IsOpen() const { return fd_ >= 0 || inMemory_; }
  void SeekTo(long at);
  long Position() const;

  int fd_ = -1;
  long writeAt_ = 0;  // where the next write goes
  long end_ = 0;      // the file's length
  long whole_ = 0;    // the length up to the end of the last whole frame
  bool writeFailed_ = false;
  bool inMemory_ = false;
  std::string memory_;
  size_t memoryLimit_ = 0;
  std::vector<std::function<void(Recorder&)>> afterFrame_;
  std::string path_;
  // This frame's lines so far, and its size and step lines (capacities kept from frame to frame).
  std::string pending_, head_;
  std::string framesLine_;  // the last `frames N` line, rewritten in place while frames stay idle
  std::string framesStep_;  // its step part (" S", or empty)
  long framesAt_ = -1;      // its offset in the file; -1: the last line is not a `frames` line
  long long framesCount_ = 0;
  double step_ = 0;  // the step last written (0: none yet)
  Vec2Int size_;     // the screen size last written
  // Coalescing within a frame: a move followed by a move keeps the last; a key pressed and
  // released in one frame is one `key` line.
  size_t lastMoveAt_ = std::string::npos;
  size_t lastKeyDownAt_ = std::string::npos;
  int lastKeyDown_ = 0;
  bool failed_ = false;
  int reachable_ = -1;  // the reachability answer last written (-1: none yet)
};

// Runs one frame of `dt` seconds and records it when a recording is on: every front end's frames
// go through here.
void RunRecordedFrame(Engine& engine, double dt);

}  // namespace qf
