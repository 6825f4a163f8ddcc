#include "budget/pricebook.h"

namespace pellix::budget {

const EmptyPriceBook &EmptyPriceBook::instance() {
    static const EmptyPriceBook book;
    return book;
}

}  // namespace pellix::budget
