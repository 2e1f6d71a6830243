#pragma once
// Headless screenshots: the headless run's own frames, with the frame that reaches
// --screenshot-after drawn by the window's renderer into an offscreen OpenGL context and saved as
// the window saves its own. Only that frame is drawn, and drawing reads the game without changing
// it, so the trace is the one the same headless run writes without a screenshot.

#include <string>

namespace qf {

class Engine;
class ScriptPlayer;
struct Options;

// Before any start-up work: "" when an offscreen context of the --size can be had here, else the
// message to end with.
std::string OffscreenProblem(const Options& options);

// Runs the headless frames up to the screenshot and writes it; the exit status (2 when no context
// can be had, 1 when the file cannot be written).
int RunHeadlessScreenshot(Engine& engine, const Options& options, ScriptPlayer* player);

// A run that was to end with a screenshot ended before it: an error line, and the run's own
// status, or 1 in place of a success that wrote no file.
int MissedScreenshot(const Options& options, int status);

}  // namespace qf
