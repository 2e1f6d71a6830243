#include "content/Scenes.h"
#include "platform/app/App.h"

int main(int argc, char** argv) {
  qf::GameSetup setup;
  setup.registerScenes = RegisterScenes;
  return qf::RunGame(argc, argv, setup);
}
