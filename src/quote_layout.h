// The canonical layout, by list position: {storage slot, quotation}.
constexpr quote_place quote_layout[quotation_count] = {
    {0, 0}, {13, 13}, {4, 4}, {5, 5}, {9, 9}, {6, 6}, {3, 3}, {1, 1},
    {2, 2}, {8, 8}, {10, 10}, {12, 12}, {14, 14}, {11, 11}, {7, 7},
};
