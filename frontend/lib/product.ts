// The product's display name; every text that names the product uses it.
export const PRODUCT_NAME = "KEVO";
