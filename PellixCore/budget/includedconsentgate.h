#pragma once

namespace pellix::budget {

// The included provider's own consent ("pellix_included"), kept by its host. The consent rule
// only routes that id here.
class IncludedConsentGate {
public:
    virtual ~IncludedConsentGate() = default;
    virtual bool isConsentCurrent() const = 0;
    virtual void revoke() = 0;
};

// Until the included provider's host installs its gate: never current.
class NoIncludedConsentGate final : public IncludedConsentGate {
public:
    bool isConsentCurrent() const override { return false; }
    void revoke() override {}
};

}  // namespace pellix::budget
