#include "content/Scenes.h"
#include "platform/app/App.h"
#include "platform/app/Window.h"

int main(int argc, char** argv) {
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  qf::InstallWindow();
  return qf::RunGame(argc, argv, setup);
}
