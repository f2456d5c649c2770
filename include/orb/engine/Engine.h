#pragma once
/// @file
/// What the game engine calls.
namespace ORB {

/// The engine-facing entry points: Startup() once before the first use, Frame() once
/// per frame on the main thread, Quit() when the application quits.
class Engine {
  public:
    /// Once, before the game's first use of the SDK (before the first scene):
    /// the start-up registrations (login and store proxies), the HTTP client.
    static void Startup();
    /// Once per frame on the main thread: HTTP processing (every HTTP callback is
    /// delivered from here), then ThreadManager::Update() (work other threads posted:
    /// store outcomes, timer ticks, verification repeats). Every SDK callback to the
    /// game comes from here. A frame with nothing to do returns at once.
    static void Frame();
    /// Application quit: the HTTP client shuts down, the named event
    /// "OnApplicationQuit" fires once when anything listens to it (silent otherwise), and
    /// the file writes queued so far reach the disk.
    static void Quit();
};

}  // namespace ORB
