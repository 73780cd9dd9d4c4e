#pragma once

namespace AuthUI {

class PhoneRegionViewController;
struct PhoneRegion;

// Who hears from the region picker. Implemented by QObjects, so that the picker
// can hold its delegate weakly.
class PhoneRegionViewControllerDelegate {
public:
    virtual ~PhoneRegionViewControllerDelegate() = default;

    // The picker's view has a new size.
    virtual void phoneRegionViewControllerDidChangeSize(PhoneRegionViewController& picker) = 0;
    // The user chose the region.
    virtual void phoneRegionViewControllerDidSelect(PhoneRegionViewController& picker,
                                                    const PhoneRegion& region) = 0;
};

} // namespace AuthUI
