#pragma once
// What the game engine calls.
namespace ORB {

class Engine {
  public:
    // Once, before the game's first use of the SDK (before the first scene):
    // the start-up registrations (login and store proxies), the HTTP client.
    static void Startup();
    // Once per frame on the main thread: HTTP processing (every HTTP callback is
    // delivered from here), then ThreadManager::Update().
    static void Frame();
    // Application quit: the HTTP client shuts down, the named event
    // "OnApplicationQuit" fires when anything listens to it (silent otherwise), and the
    // file writes queued so far reach the disk.
    static void Quit();
};

}  // namespace ORB
