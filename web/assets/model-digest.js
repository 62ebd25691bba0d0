// Replaced at build time by the digest of the model this build ships
// (MORVANE_MODEL_SHA256). Empty: no model is accepted.
export const modelSha256 = "";
