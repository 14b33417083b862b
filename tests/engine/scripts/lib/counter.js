var included = (typeof included == 'number' ? included : 0) + 1;
