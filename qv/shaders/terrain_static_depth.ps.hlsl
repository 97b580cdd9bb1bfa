// Terrain depth pre-pass and shadow maps, fragment stage: depth only.
void main() {}
