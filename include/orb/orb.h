#pragma once
/// @file
/// Umbrella header of the ORB SDK: every header a game compiles against. Two stand
/// apart, the Android pieces: <orb/platform/BillingJni.h>, the store backend of the
/// separate library orb::billing_jni, and <orb/platform/Android.h>, the Android host of
/// orb::android; only an Android build links them.
#include <orb/auth/AccountRecords.h>
#include <orb/auth/AuthData.h>
#include <orb/auth/SDKAuth.h>
#include <orb/auth/SDKAuthImplement.h>
#include <orb/auth/SDKAuthRefreshManager.h>
#include <orb/auth/SDKGateway.h>
#include <orb/auth/login/AMLoginProxy.h>
#include <orb/auth/login/Platform.h>
#include <orb/auth/login/Proxy.h>
#include <orb/auth/login/ResultCode.h>
#include <orb/auth/login/SDKAuthChannelUserInfo.h>
#include <orb/auth/login/SDKAuthInitparameter.h>
#include <orb/auth/login/SDKLogin.h>
#include <orb/core/BuildConfigWarder.h>
#include <orb/core/Http2.h>
#include <orb/core/Names.h>
#include <orb/core/SDKAppInfo.h>
#include <orb/core/SDKCore.h>
#include <orb/core/SessionRecords.h>
#include <orb/core/StringMap.h>
#include <orb/core/ThreadManager.h>
#include <orb/core/V3Events.h>
#include <orb/core/V3SDKManager.h>
#include <orb/engine/Engine.h>
#include <orb/pay/BuyItemInfo.h>
#include <orb/pay/PayResults.h>
#include <orb/pay/PayServiceCode.h>
#include <orb/pay/SDKPayV3.h>
#include <orb/pay/SDKPayV3ErrorCode.h>
#include <orb/pay/SDKPayV3Proxy.h>
#include <orb/platform/AtomicFile.h>
#include <orb/platform/Billing.h>
#include <orb/platform/Clock.h>
#include <orb/platform/FileWriter.h>
#include <orb/platform/Host.h>
#include <orb/platform/HttpRequest.h>
#include <orb/platform/Json.h>
#include <orb/platform/Log.h>
#include <orb/platform/SandboxStore.h>
#include <orb/platform/Settings.h>
#include <orb/platform/Timers.h>
#include <orb/platform/UrlEncoding.h>
