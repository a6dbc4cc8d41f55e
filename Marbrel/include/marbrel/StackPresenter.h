#pragma once
// The host's presenter of windows and sheets. Declared here so the presenter context can name it; its
// requirements come with the screen presentation operation.

namespace marbrel {

class StackPresenter {
public:
    virtual ~StackPresenter() = default;
};

}  // namespace marbrel
