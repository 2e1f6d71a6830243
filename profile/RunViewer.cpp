/*
 * Takes a recording from the network or from the kept best run; both ways end in Play, which hands
 * the text to the session. Download is a coroutine held in download_, so a new request can stop
 * the one before it. Say shows progress and failures on one line, which a successful start clears.
 */
#include "profile/RunViewer.h"

#include "platform/app/Watching.h"
#include "platform/core/Log.h"
#include "platform/core/SceneObject.h"
#include "platform/net/HttpClient.h"
#include "platform/net/UrlEncode.h"
#include "platform/ui/Text.h"
#include "profile/BestRun.h"

namespace game {

void RunViewer::WatchRecord(const std::string& publicId) {
  download_.Stop();
  // The identifier came from the network: it may only ever be one path segment.
  download_ = StartTask(Download(baseUrl + "/users/" + qf::EncodePathSegment(publicId) + "/run"));
}

void RunViewer::WatchBest() {
  // A download still under way would otherwise reach Play later, over the best run.
  download_.Stop();
  Play(BestRun::Text());
}

void RunViewer::OnUpdate() {
  qf::SceneObject* best = watchBest.Get();
  const bool kept = !BestRun::Text().empty();
  if (best && best->ActiveSelf() != kept) best->SetActive(kept);
}

// Takes url by value: the string WatchRecord builds is a temporary, gone before the reply comes.
qf::FrameTask RunViewer::Download(std::string url) {
  if (!qf::HttpClient::HasCurrent()) co_return;
  Say("LOADING THE RUN\u2026");
  qf::HttpRequest request;
  request.url = std::move(url);
  qf::HttpReply reply = co_await qf::HttpClient::Current().Send(std::move(request));
  // No status means no reply arrived, so this test comes before the status is dereferenced.
  if (!reply.status) {
    qf::Log::Error("replay: the run did not download (" + reply.error + ")");
    co_return Say("THE RUN COULD NOT BE LOADED");
  }
  if (*reply.status == 404) {
    qf::Log::Error("replay: the board keeps no run for this score");
    co_return Say("NO RUN IS KEPT FOR THIS SCORE");
  }
  // Only an exact 200 is played; a 204, for one, ends here.
  if (*reply.status != 200) {
    qf::Log::Error("replay: the run did not download (status " + std::to_string(*reply.status) + ")");
    co_return Say("THE RUN COULD NOT BE LOADED");
  }
  Play(reply.body);
}

void RunViewer::Play(const std::string& recording) {
  const std::string problem = qf::Watching::Watch(recording);
  if (problem.empty()) {
    Say("");
    return;
  }
  qf::Log::Error("replay: this run does not play here: " + problem);
  Say("THIS RUN DOES NOT PLAY ON THIS VERSION OF THE GAME");
}

void RunViewer::Say(const std::string& text) {
  qf::Text* label = message.Get();
  // Without a label the text is dropped, and failures show in the log alone.
  if (!label) return;
  label->SetText(text);
  // The line's area shows with it (it is a widget of its own).
  if (qf::SceneObject* area = label->Object().Parent()) area->SetActive(!text.empty());
}

}  // namespace game
