#pragma once
// A token an object holds while it lives. Work that comes back later on the loop (a worker's
// answer, a timer, a cloud call) carries a watch and does nothing once its object is gone.
// Used from the loop's thread only.
#include <memory>

namespace tiquel::core {

class Lifetime {
public:
    class Watch {
    public:
        explicit operator bool() const {
            const auto flag = flag_.lock();
            return flag && *flag;
        }

    private:
        friend class Lifetime;
        explicit Watch(std::weak_ptr<bool> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<bool> flag_;
    };

    Lifetime() = default;
    ~Lifetime() { end(); }
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;

    Watch watch() const { return Watch(flag_); }
    // Ends it before the owner's destructor undoes anything a late answer could touch.
    void end() { *flag_ = false; }

private:
    std::shared_ptr<bool> flag_ = std::make_shared<bool>(true);
};

}  // namespace tiquel::core
