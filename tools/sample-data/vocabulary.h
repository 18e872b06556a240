// The words sample keywords are made of: brand names as shoppers type them
// (mixed case), product words in Simplified and in Traditional characters,
// and the modifiers people add.
#pragma once

#include <array>
#include <string_view>

namespace suggest::sample {

struct Brand {
  std::string_view enName;  // as the ERP stores it
  std::string_view chName;  // may be empty
};

inline constexpr std::array<Brand, 32> kBrands{{
    {"Nike", "耐克"},        {"Adidas", "阿迪达斯"},   {"GUCCI", "古驰"},       {"Apple", "苹果"},
    {"HUAWEI", "华为"},      {"Xiaomi", "小米"},       {"Chanel", "香奈儿"},    {"Dior", "迪奥"},
    {"Prada", "普拉达"},     {"ZARA", ""},             {"Uniqlo", "优衣库"},    {"Lancome", "兰蔻"},
    {"Estee Lauder", "雅诗兰黛"}, {"SK-II", ""},        {"Puma", "彪马"},        {"New Balance", "新百伦"},
    {"Sony", "索尼"},        {"Samsung", "三星"},      {"Lenovo", "联想"},      {"Li Ning", "李宁"},
    {"Anta", "安踏"},        {"Coach", "蔻驰"},        {"Burberry", "博柏利"},  {"Hermes", "爱马仕"},
    {"Muji", "无印良品"},    {"Levis", "李维斯"},      {"Converse", "匡威"},    {"Vans", ""},
    {"OPPO", ""},            {"vivo", ""},             {"Lumo", "露漠"},        {"Dyson", "戴森"},
}};

// Product words in Simplified characters.
inline constexpr std::array<std::string_view, 48> kProducts{{
    "包包", "手机", "连衣裙", "运动鞋", "口红", "香水", "耳机", "笔记本电脑", "羽绒服", "牛仔裤",
    "手表", "面霜", "双肩包", "钱包", "帽子", "围巾", "卫衣", "衬衫", "半身裙", "短袖",
    "拖鞋", "凉鞋", "高跟鞋", "眼镜", "项链", "耳环", "戒指", "充电器", "平板", "音箱",
    "吹风机", "洗面奶", "精华液", "防晒霜", "粉底液", "眼影", "睫毛膏", "香氛", "行李箱", "毛衣",
    "外套", "西装", "睡衣", "袜子", "腰带", "墨镜", "背包", "篮球鞋",
}};

// Product words as shoppers in Traditional-script regions type them.
inline constexpr std::array<std::string_view, 24> kTraditionalProducts{{
    "錢包", "連衣裙", "運動鞋", "電腦", "眼鏡", "項鏈", "護膚品", "衛衣", "襯衫", "長裙",
    "機械錶", "耳機", "手機殼", "羽絨服", "髮夾", "圍巾", "精華液", "雙肩包", "籃球鞋", "電動牙刷",
    "藍牙耳機", "針織衫", "風衣", "鞋櫃",
}};

inline constexpr std::array<std::string_view, 32> kModifiers{{
    "新款", "女", "男士", "夏季", "冬季", "黑色", "白色", "红色", "正品", "限量版",
    "官方旗舰店", "儿童", "大码", "纯棉", "真皮", "复古", "ins风", "小众", "轻奢", "同款",
    "2026", "2025新款", "pro", "max", "mini", "plus", "XL", "Ultra", "Lite", "学生", "情侣", "秋季",
}};

inline constexpr std::array<std::string_view, 24> kEnglishNouns{{
    "shoes", "bag", "Air Max", "T-Shirt", "hoodie", "jacket", "sneakers", "watch", "phone case",
    "Backpack", "cap", "socks", "Jeans", "dress", "perfume", "lipstick", "earbuds", "charger",
    "wallet", "belt", "sunglasses", "scarf", "Tote", "slides",
}};

inline constexpr std::array<std::string_view, 12> kCategories{{
    "女装", "男装", "鞋靴", "箱包", "美妆", "数码", "家电", "运动户外", "珠宝配饰", "童装",
    "Watches", "Home  Living",
}};

}  // namespace suggest::sample
