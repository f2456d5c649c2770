#pragma once
// Umbrella header of the ORB SDK.
#include <orb/core/Engine.h>
#include <orb/core/Http2.h>
#include <orb/core/Json.h>
#include <orb/core/StringMap.h>
#include <orb/core/ThreadManager.h>
#include <orb/platform/Clock.h>
#include <orb/platform/Host.h>
#include <orb/platform/Log.h>
#include <orb/platform/Settings.h>
#include <orb/platform/Timers.h>
