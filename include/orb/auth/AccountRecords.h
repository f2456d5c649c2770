#pragma once
/// @file
/// What account lookup and identity certification hand to the game: the login channel
/// identities attached to the account, and the player's anti-addiction state.
#include <cstdint>
#include <string>

#include <orb/auth/login/Platform.h>

namespace ORB {

/// The service's certification status numbers; a number outside these members is kept
/// as it came.
enum class CertifiedStatus : std::int32_t {
    NotCertified = -1,
    Certified = 0,
    Certifying = 1,
    CertifiedFail = 2,
};

/// One login channel identity attached to the signed-in account. Times stay the texts
/// the service sent.
class ChannelAccount {
  public:
    /// The login platform the identity belongs to (from "user_type").
    Login::Platform UserType() const { return userType_; }
    /// Sets UserType().
    void setUserType(Login::Platform value) { userType_ = value; }
    /// "user_type" exactly as the service sent it.
    const std::string& UserTypeString() const { return userTypeString_; }
    /// Sets UserTypeString().
    void setUserTypeString(std::string value) { userTypeString_ = std::move(value); }
    /// The identity's user name at its channel.
    const std::string& UserName() const { return userName_; }
    /// Sets UserName().
    void setUserName(std::string value) { userName_ = std::move(value); }
    /// Time of the identity's last sign-in, as the service wrote it.
    const std::string& LastLogin() const { return lastLogin_; }
    /// Sets LastLogin().
    void setLastLogin(std::string value) { lastLogin_ = std::move(value); }
    /// Time the identity was attached, as the service wrote it.
    const std::string& CreateTime() const { return createTime_; }
    /// Sets CreateTime().
    void setCreateTime(std::string value) { createTime_ = std::move(value); }

    /// The platform a "user_type" text names: a member name in any letter case;
    /// Unknown for anything else.
    static Login::Platform UserTypeFromString(const std::string& userType);

    /// Equal when every member is equal.
    bool operator==(const ChannelAccount& o) const {
        return userType_ == o.userType_ && userTypeString_ == o.userTypeString_ && userName_ == o.userName_ &&
               lastLogin_ == o.lastLogin_ && createTime_ == o.createTime_;
    }
    /// The negation of operator==.
    bool operator!=(const ChannelAccount& o) const { return !(*this == o); }

  private:
    Login::Platform userType_ = Login::Platform::Unknown;
    std::string userTypeString_;
    std::string userName_;
    std::string lastLogin_;
    std::string createTime_;
};

/// A snapshot of the anti-addiction fields of the account result record.
class AntiAddictionInfo {
  public:
    /// True when the anti-addiction rules apply to the player.
    bool IsChinaPlayer() const { return isChinaPlayer_; }
    /// Sets IsChinaPlayer().
    void setIsChinaPlayer(bool value) { isChinaPlayer_ = value; }
    /// The certification status.
    CertifiedStatus Status() const { return status_; }
    /// Sets Status().
    void setStatus(CertifiedStatus value) { status_ = value; }
    /// True for a certified adult.
    bool IsAdult() const { return isAdult_; }
    /// Sets IsAdult().
    void setIsAdult(bool value) { isAdult_ = value; }
    /// Seconds of play time left.
    std::int64_t PlayLeftSecond() const { return playLeftSecond_; }
    /// Sets PlayLeftSecond().
    void setPlayLeftSecond(std::int64_t value) { playLeftSecond_ = value; }
    /// As the service sends it.
    std::int64_t PlayEndAt() const { return playEndAt_; }
    /// Sets PlayEndAt().
    void setPlayEndAt(std::int64_t value) { playEndAt_ = value; }
    /// The certification session id.
    const std::string& SessionId() const { return sessionId_; }
    /// Sets SessionId().
    void setSessionId(std::string value) { sessionId_ = std::move(value); }
    /// Failed certification attempts.
    std::int32_t FailCount() const { return failCount_; }
    /// Sets FailCount().
    void setFailCount(std::int32_t value) { failCount_ = value; }
    /// A number, not a flag.
    std::int32_t IsHoliday() const { return isHoliday_; }
    /// Sets IsHoliday().
    void setIsHoliday(std::int32_t value) { isHoliday_ = value; }
    /// The status of the latest certification attempt.
    CertifiedStatus StatusLatest() const { return statusLatest_; }
    /// Sets StatusLatest().
    void setStatusLatest(CertifiedStatus value) { statusLatest_ = value; }

    /// Equal when every member is equal.
    bool operator==(const AntiAddictionInfo& o) const {
        return isChinaPlayer_ == o.isChinaPlayer_ && status_ == o.status_ && isAdult_ == o.isAdult_ &&
               playLeftSecond_ == o.playLeftSecond_ && playEndAt_ == o.playEndAt_ &&
               sessionId_ == o.sessionId_ && failCount_ == o.failCount_ && isHoliday_ == o.isHoliday_ &&
               statusLatest_ == o.statusLatest_;
    }
    /// The negation of operator==.
    bool operator!=(const AntiAddictionInfo& o) const { return !(*this == o); }

  private:
    bool isChinaPlayer_ = false;
    CertifiedStatus status_ = CertifiedStatus::NotCertified;
    bool isAdult_ = false;
    std::int64_t playLeftSecond_ = 0;
    std::int64_t playEndAt_ = 0;
    std::string sessionId_;
    std::int32_t failCount_ = 0;
    std::int32_t isHoliday_ = 0;
    CertifiedStatus statusLatest_ = CertifiedStatus::NotCertified;
};

}  // namespace ORB
